# The statistics every benchmark reports, in one place. Loaded with
# `jq -L "$bench" 'include "stats"; ...'` (bench/build.sh sets $bench).

# The middle value of an array of numbers; for an even count, the mean of
# the two middle ones.
def median: sort | if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
