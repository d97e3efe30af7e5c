#!/usr/bin/env bash
# Every relative link in the tree's Markdown files names a file that exists,
# and a "#anchor" into a Markdown file names one of its headings, slugged as
# GitHub slugs them (lower case, punctuation dropped, spaces as hyphens, a
# repeated heading's anchor suffixed -1, -2, ...). Links inside code are not
# links; web and mail addresses are not checked. Perl is Debian's perl-base,
# which every system has.
# Usage: scripts/check-links.sh [FILE.md...]  (paths from the top of the
# tree; by default every Markdown file git knows of, committed or not, but
# ignored ones).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.md' | sort -u)
else
  files=("$@")
fi

# shellcheck disable=SC2016
exec perl -CSDA -e '
use strict;
use warnings;
use File::Basename qw(dirname);
use File::Spec;

# The lines of a Markdown file outside fenced code blocks.
sub prose_lines {
  my ($path) = @_;
  open(my $in, "<:encoding(UTF-8)", $path) or die "$path: $!\n";
  my ($fence, @lines) = ("");
  while (my $line = <$in>) {
    if ($fence eq "" && $line =~ /^ {0,3}(`{3,}|~{3,})/) { $fence = $1; push @lines, ""; next; }
    if ($fence ne "") {
      $fence = "" if $line =~ /^ {0,3}\Q$fence\E\s*$/;
      push @lines, "";
      next;
    }
    push @lines, $line;
  }
  return @lines;
}

my %anchors;
sub anchors_of {
  my ($path) = @_;
  return $anchors{$path} if $anchors{$path};
  my (%seen, %set);
  for my $line (prose_lines($path)) {
    next unless $line =~ /^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$/;
    my $slug = lc $1;
    $slug =~ s/\[([^\]]*)\]\([^)]*\)/$1/g;
    $slug =~ s/[^\p{L}\p{M}\p{N}\p{Pc} -]//g;
    $slug =~ s/ /-/g;
    my $n = $seen{$slug}++;
    $set{$n ? "$slug-$n" : $slug} = 1;
  }
  return $anchors{$path} = \%set;
}

my $broken = 0;
for my $file (@ARGV) {
  my $number = 0;
  for my $line (prose_lines($file)) {
    ++$number;
    (my $text = $line) =~ s/(`+).*?\1//g;
    while ($text =~ /\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)/g) {
      my $target = $1;
      next if $target eq "" || $target =~ /^[A-Za-z][A-Za-z0-9+.-]*:/;
      my ($path, $anchor) = split /#/, $target, 2;
      my $resolved = $path eq "" ? $file
        : $path =~ m{^/} ? substr($path, 1)
        : File::Spec->canonpath(File::Spec->catfile(dirname($file), $path));
      if (!-e $resolved) {
        print STDERR "$file:$number: $target: no such file\n";
        ++$broken;
      } elsif (defined $anchor && $anchor ne "" && $resolved =~ /\.md$/ && -f $resolved
               && !anchors_of($resolved)->{$anchor}) {
        print STDERR "$file:$number: $target: no such heading in $resolved\n";
        ++$broken;
      }
    }
  }
}
if ($broken) {
  print STDERR "$broken broken link(s)\n";
  exit 1;
}
print "== every relative link in ", scalar(@ARGV), " Markdown files resolves\n";
' -- "${files[@]}"
