#!/usr/bin/env bash
# The JUCE tree that a checkout's build uses carries exactly the patches of that checkout, and
# is made from an empty cache as on a new machine.
#   juce-tree-test.sh <checkout> <folder holding the downloaded JUCE source package>
# In a temporary cache: scripts/juce-tree makes the tree for the full checkout, then for copies of
# the checkout that each lack one patch; the tree cmake/JuceTree.cmake finds for each copy must
# lack that patch and carry the others, and the full checkout's tree must still carry all of
# them. A changed patch must not find the tree of the unchanged one.
# Then, each in a cache folder of its own that holds nothing yet: scripts/setup and
# scripts/juce-tree download the source package (through a stand-in for apt-get that serves the
# downloaded copy and checks what it is asked), unpack and patch it; and every way the download,
# the unpacking or a patch can fail stops them with a message that names the failure.
set -euo pipefail
export LC_ALL=C

checkout=$1
apt_src=$2
if ! ls "$apt_src"/juce_*.dsc >/dev/null 2>&1; then
  echo "no downloaded JUCE source package in $apt_src (scripts/setup downloads it): skipped"
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME="$tmp/cache" MORVAST_JUCE_OFFLINE=1
mkdir -p "$XDG_CACHE_HOME/morvast/apt/src"
ln -s "$apt_src"/* "$XDG_CACHE_HOME/morvast/apt/src/"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The tree the build of checkout $1 uses (empty: none yet).
tree_of() { cmake -P "$1/cmake/JuceTree.cmake"; }
# Patch $2 is in tree $1: it reverses cleanly. Lacking: it applies cleanly.
carries() { patch -d "$1" -p1 -R --dry-run -s -f < "$2" >/dev/null 2>&1; }
lacks() { patch -d "$1" -p1 --dry-run -s -f < "$2" >/dev/null 2>&1; }

# A copy of the parts of the checkout that make and find the tree.
copy_checkout() {
  mkdir -p "$2"
  cp -R "$1/scripts" "$1/cmake" "$2/"
}

patches=("$checkout"/scripts/juce-patches/*.patch)
[ -f "${patches[0]}" ] || { echo "no patches in $checkout/scripts/juce-patches"; exit 1; }

full="$tmp/full"
copy_checkout "$checkout" "$full"
[ -z "$(tree_of "$full")" ] || fail "a tree is found before any was made"
made=$("$full/scripts/juce-tree" 2>/dev/null)
full_tree=$(tree_of "$full")
[ -n "$full_tree" ] && [ "$full_tree" = "$made" ] || fail "the full checkout's build finds '$full_tree', not the tree made for it ('$made')"
for p in "${patches[@]}"; do
  carries "$full_tree" "$p" || fail "the full checkout's tree lacks $(basename "$p")"
done

for dropped in "${patches[@]}"; do
  name=$(basename "$dropped")
  clone="$tmp/without-${name%.patch}"
  copy_checkout "$checkout" "$clone"
  rm "$clone/scripts/juce-patches/$name"
  [ -z "$(tree_of "$clone")" ] || fail "without $name: the build finds a tree before one was made for its patches"
  "$clone/scripts/juce-tree" >/dev/null 2>&1 || fail "without $name: scripts/juce-tree failed"
  tree=$(tree_of "$clone")
  if [ -z "$tree" ]; then
    fail "without $name: the build finds no tree"
    continue
  fi
  [ "$tree" != "$full_tree" ] || fail "without $name: the build finds the full checkout's tree"
  lacks "$tree" "$dropped" || fail "without $name: the tree carries it"
  for p in "${patches[@]}"; do
    [ "$p" = "$dropped" ] || carries "$tree" "$p" || fail "without $name: the tree lacks $(basename "$p")"
  done
done

# The full checkout's tree is as it was: the other trees were made beside it.
[ "$(tree_of "$full")" = "$full_tree" ] || fail "the full checkout's build no longer finds its tree"
for p in "${patches[@]}"; do
  carries "$full_tree" "$p" || fail "after the other checkouts, the full checkout's tree lacks $(basename "$p")"
done

# A patch whose contents change (here: a note after its last hunk) names another set.
changed="$tmp/changed"
copy_checkout "$checkout" "$changed"
echo "A note after the last hunk." >> "$changed/scripts/juce-patches/$(basename "${patches[0]}")"
[ -z "$(tree_of "$changed")" ] || fail "a changed patch finds the tree of the unchanged one"

# A half-made tree (a run killed before its rename) is never found.
rm -rf "$full_tree"
half="$(dirname "$full_tree")/.$(basename "$full_tree").tmp.killed/tree"
mkdir -p "$half"
touch "$half/CMakeLists.txt"
[ -z "$(tree_of "$full")" ] || fail "a half-made tree is found"

# ---- From an empty cache, as on a new machine ----
unset MORVAST_JUCE_OFFLINE
standin="$tmp/standin"
mkdir -p "$standin"
# The stand-in answers the two calls scripts/juce-tree makes, through its private source list,
# and refuses anything else. STANDIN_FAIL=update|source makes that call fail as apt-get does;
# STANDIN_FAIL=empty makes "source" succeed without downloading anything.
cat > "$standin/apt-get" <<'STANDIN'
#!/usr/bin/env bash
sources="" verb=""
while [ $# -gt 0 ]; do
  case $1 in
    -o) case $2 in Dir::Etc::SourceList=*) sources=${2#*=} ;; esac; shift 2 ;;
    -*) shift ;;
    *) verb=$1; shift; break ;;
  esac
done
echo "$verb $*" >> "$STANDIN_LOG"
if [ -z "$sources" ] || ! grep -Eq '^deb-src .* trixie main$' "$sources"; then
  echo "stand-in apt-get: not given a private source list with suite trixie" >&2; exit 100
fi
case "$verb ${STANDIN_FAIL:-}" in
  "update update") echo "E: Failed to fetch (stand-in)" >&2; exit 100 ;;
  "update "*) exit 0 ;;
  "source source") echo "E: Failed to fetch juce (stand-in)" >&2; exit 100 ;;
  "source empty") exit 0 ;;
  "source "*) [ "$*" = "--download-only juce" ] || { echo "stand-in apt-get: unexpected: source $*" >&2; exit 100; }
              cp "$STANDIN_SRC"/juce_* . ;;
  *) echo "stand-in apt-get: unexpected call: $verb $*" >&2; exit 100 ;;
esac
STANDIN
chmod +x "$standin/apt-get"
export STANDIN_SRC="$apt_src"

# run_fresh <name> <command...>: runs the command with an empty cache of its own and the
# stand-in first on PATH; its output in $tmp/<name>.out and .err, its status in $status.
run_fresh() {
  local name=$1; shift
  fresh="$tmp/fresh-$name"
  mkdir -p "$fresh"
  export STANDIN_LOG="$tmp/$name.calls"
  : > "$STANDIN_LOG"
  status=0
  XDG_CACHE_HOME="$fresh" PATH="$standin:$PATH" "$@" > "$tmp/$name.out" 2> "$tmp/$name.err" || status=$?
}

run_fresh tree "$full/scripts/juce-tree"
fresh_tree=$(XDG_CACHE_HOME="$fresh" cmake -P "$full/cmake/JuceTree.cmake")
if [ "$status" -ne 0 ]; then
  fail "from an empty cache scripts/juce-tree exited $status and said: $(tail -n 3 "$tmp/tree.err")"
elif [ -z "$fresh_tree" ] || [ "$(cat "$tmp/tree.out")" != "$fresh_tree" ]; then
  fail "from an empty cache scripts/juce-tree printed '$(cat "$tmp/tree.out")', the build finds '$fresh_tree'"
else
  grep -qx 'source --download-only juce' "$tmp/tree.calls" || fail "from an empty cache the source package was not asked for"
  for p in "${patches[@]}"; do
    carries "$fresh_tree" "$p" || fail "the tree made from an empty cache lacks $(basename "$p")"
  done
fi

# scripts/setup the same way, on a checkout whose packages are installed (scripts/test ran it):
# it ends naming the tree. The font packages are taken from this checkout.
setup_copy="$tmp/setup-copy"
copy_checkout "$checkout" "$setup_copy"
if [ -d "$checkout/assets/fonts/node_modules" ]; then
  mkdir -p "$setup_copy/assets/fonts"
  ln -s "$checkout/assets/fonts/node_modules" "$setup_copy/assets/fonts/node_modules"
  run_fresh setup "$setup_copy/scripts/setup"
  setup_tree=$(XDG_CACHE_HOME="$fresh" cmake -P "$setup_copy/cmake/JuceTree.cmake")
  if [ "$status" -ne 0 ]; then
    fail "from an empty cache scripts/setup exited $status and said: $(tail -n 3 "$tmp/setup.err")"
  elif [ -z "$setup_tree" ] || ! grep -qxF "setup: JUCE with this checkout's patches at $setup_tree" "$tmp/setup.out"; then
    fail "from an empty cache scripts/setup did not name the tree the build finds ('$setup_tree')"
  fi
else
  echo "no font packages in $checkout/assets/fonts/node_modules: scripts/setup from an empty cache not tried"
fi

# Failures, each from an empty cache: the script stops with a status and a message that names
# what failed (<case> | <environment> | <words the message must hold>).
bad_patches="$tmp/bad-patches"
mkdir -p "$bad_patches"
cp "${patches[@]}" "$bad_patches/"
printf -- '--- a/CMakeLists.txt\n+++ b/CMakeLists.txt\n@@ -1,1 +1,1 @@\n-no such line in the file\n+a line\n' \
  > "$bad_patches/00-stale.patch"
while IFS='|' read -r name environment words; do
  # shellcheck disable=SC2086
  run_fresh "$name" env $environment "$full/scripts/juce-tree"
  if [ "$status" -eq 0 ]; then
    fail "$name: scripts/juce-tree succeeded"
  elif ! grep -q "^juce-tree: .*$words" "$tmp/$name.err"; then
    fail "$name: scripts/juce-tree exited $status without saying '$words'; it said: $(tail -n 3 "$tmp/$name.err")"
  fi
done <<CASES
index-fails|STANDIN_FAIL=update|could not read the source index
download-fails|STANDIN_FAIL=source|could not download the juce source package
nothing-downloaded|STANDIN_FAIL=empty|no juce_\*.dsc
offline|MORVAST_JUCE_OFFLINE=1|downloads are off
stale-patch|MORVAST_JUCE_PATCHES=$bad_patches|00-stale.patch does not apply
CASES

if [ "$failures" -gt 0 ]; then
  echo "$failures failed check(s)"
  exit 1
fi
echo "each checkout's build found a JUCE tree carrying exactly its own patches (${#patches[@]} in the full set);"
echo "from an empty cache the tree was made, and each failure was told"
