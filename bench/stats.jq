# The statistics every benchmark reports, in one place. Loaded with
# `jq -L "$bench" 'include "stats"; ...'` (bench/build.sh sets $bench).

# The middle value of an array of numbers; for an even count, the mean of
# the two middle ones.
def median: sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;

def mean: add / length;

# The sample standard deviation; 0 for a single value.
def deviation: if length < 2 then 0 else mean as $m | map((. - $m) * (. - $m)) | add / (length - 1) | sqrt end;
