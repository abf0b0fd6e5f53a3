#!/usr/bin/env bash
# Source names that travel: the driver stores the names it is given as absolute
# paths, and a relative name in a project or session file is looked up beside that
# file first, then in the current folder. Served frames are compared with `frames`.
#
#   names_test.sh TESSALY_CLI SOURCE_DIR
set -euo pipefail
cli=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
mkdir -p "$work/a/samples" "$work/elsewhere"
cp "$src/tests/fixtures/es_interlaced_420.m2v" "$work/a/samples/f.m2v"
cd "$work/a"
"$cli" frames --quiet -o "$work/ref.y4m" samples/f.m2v >/dev/null

serves() { # PROJECT: its frames are the reference's, served from the current folder
  rm -f "$work/out.y4m"
  "$cli" serve "$1" -o "$work/out.y4m" >/dev/null 2>"$work/err" && cmp -s "$work/ref.y4m" "$work/out.y4m"
}

# Made with a relative name: stored absolute, served from another folder.
mkdir out
"$cli" project --quiet -o out/x samples/f.m2v >/dev/null
line=$(sed -n 3p out/x.tpj) want=$work/a/samples/f.m2v
[ "$line" = "${#want} $want" ] || { echo "FAIL project stores \"$line\", not the absolute path"; fail=1; }
cd "$work/elsewhere"
serves "$work/a/out/x.tpj" || { echo "FAIL absolute name from another folder: $(cat "$work/err")"; fail=1; }
(cd "$work/a" && "$cli" save-session --quiet -o s ./samples/f.m2v >/dev/null)
grep -qx "AddFile=$work/a/samples/f.m2v" "$work/a/s.tsn" || { echo "FAIL save-session: $(grep AddFile "$work/a/s.tsn")"; fail=1; }

# A relative name in the file (as a person or another program writes it): found
# beside the project from any folder, and after both are moved together.
sed "3s|.*|13 samples/f.m2v|" "$work/a/out/x.tpj" >"$work/a/rel.tpj"
serves "$work/a/rel.tpj" || { echo "FAIL relative name beside the project: $(cat "$work/err")"; fail=1; }
mv "$work/a" "$work/moved"
serves "$work/moved/rel.tpj" || { echo "FAIL project moved with its sources: $(cat "$work/err")"; fail=1; }
serves ../moved/rel.tpj || { echo "FAIL relative project path: $(cat "$work/err")"; fail=1; }
# Not beside it: the current folder, as before.
mkdir -p "$work/p"
cp "$work/moved/rel.tpj" "$work/p/rel.tpj"
(cd "$work/moved" && serves "$work/p/rel.tpj") || { echo "FAIL relative name from the current folder: $(cat "$work/err")"; fail=1; }
# Neither: the message names it.
if serves "$work/p/rel.tpj" || ! grep -q "samples/f.m2v" "$work/err"; then
  echo "FAIL a relative name found nowhere: $(cat "$work/err")"; fail=1
fi

# A session with a relative name, run from another folder.
sed "s|^AddFile=.*|AddFile=samples/f.m2v|" "$work/moved/s.tsn" >"$work/moved/rel.tsn"
"$cli" session "$work/moved/rel.tsn" --project >/dev/null 2>"$work/err" && [ -s "$work/moved/rel.tpj" ] ||
  { echo "FAIL relative name beside the session: $(cat "$work/err")"; fail=1; }
[ $fail = 0 ] && echo "names: ok"
exit $fail
