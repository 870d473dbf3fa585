#!/bin/sh
# Writes the packages' Debian changelog from NEWS.md, compressed the way Debian keeps
# it: gzip -9, without a file name or time stamp, so that two builds give the same bytes.
#
#   changelog.sh NEWS.md SOURCE "Name <address>" OUT.gz
#
# NEWS.md: one "## FILE-VERSION (Ver.PRODUCT-VERSION), YYYY-MM-DD" heading per
# version, newest first; under it items "- text" continued by lines indented with two
# spaces, none longer than 78 characters. Anything else under a heading is refused,
# so the file stays convertible.
set -eu
news=$1 source=$2 maintainer=$3 out=$4

LC_ALL=C awk -v source="$source" -v maintainer="$maintainer" '
function close_entry() {
    if (version != "")
        printf "\n -- %s  %s\n", maintainer, stamp
}
/^## / {
    if ($0 !~ /^## [0-9][0-9.]* \(Ver\.[0-9.]+\), [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) {
        printf "%s:%d: a heading reads \"## 1.2.3.4 (Ver.1.02), YYYY-MM-DD\": %s\n", FILENAME, FNR, $0 > "/dev/stderr"
        failed = 1
        exit 1
    }
    close_entry()
    if (version != "")
        print ""
    version = $2
    stamp = ""
    command = "date -u -R -d " $NF
    command | getline stamp
    close(command)
    if (stamp == "") {
        printf "%s:%d: no such date: %s\n", FILENAME, FNR, $NF > "/dev/stderr"
        failed = 1
        exit 1
    }
    printf "%s (%s) unstable; urgency=medium\n\n", source, version
    next
}
version == "" { next }
/^$/ { next }
{ gsub(/`/, "") }
# Lines of the changelog hold at most 80 characters (UTF-8 continuation bytes
# are no characters of their own).
/^- |^  [^ ]/ {
    text = $0
    gsub(/[\200-\277]/, "", text)
    if (length(text) > 78) {
        printf "%s:%d: longer than 78 characters, 80 in the changelog: %s\n", FILENAME, FNR, $0 > "/dev/stderr"
        failed = 1
        exit 1
    }
}
/^- / { printf "  * %s\n", substr($0, 3); next }
/^  [^ ]/ { printf "    %s\n", substr($0, 3); next }
{
    printf "%s:%d: under a heading only \"- item\" lines and their indented continuations: %s\n", FILENAME, FNR, $0 > "/dev/stderr"
    failed = 1
    exit 1
}
END {
    if (failed)
        exit 1
    if (version == "") {
        printf "%s: no version heading\n", FILENAME > "/dev/stderr"
        exit 1
    }
    close_entry()
}' "$news" >"$out.txt"
gzip -9n <"$out.txt" >"$out"
rm -f "$out.txt"
