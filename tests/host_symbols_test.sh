#!/usr/bin/env bash
# The archives a host links (an interpreter's package) refer to no standard stream, no
# exit and, where the in-process generator stands for rand(), no srand: a host's own
# checks refuse such code, and it would write past the host's console or end it.
# Arguments: nm, "srand" when srand is forbidden too (else "-"), then the archives.
set -u
nm=$1 srand=$2
shift 2
forbidden='_ZSt4cout|_ZSt4cerr|stdout|exit|_exit'
[ "$srand" = srand ] && forbidden="$forbidden|srand"
failed=0
for archive in "$@"; do
  found=$("$nm" -A "$archive" | grep -E " U ($forbidden)\$")
  if [ -n "$found" ]; then
    echo "FAIL: $archive refers to what a host refuses:"
    echo "$found"
    failed=1
  fi
done
exit $failed
