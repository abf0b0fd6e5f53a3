#!/bin/sh
# if_present.sh FILE COMMAND...: runs COMMAND, or reports the test skipped (77)
# when FILE (a made stream or a capture beside the repository) is absent.
[ -e "$1" ] || { echo "skipped: $1 is absent"; exit 77; }
shift
exec "$@"
