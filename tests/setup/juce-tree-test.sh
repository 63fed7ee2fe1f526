#!/usr/bin/env bash
# The JUCE tree that a checkout's build uses carries exactly the patches of that checkout.
#   juce-tree-test.sh <checkout> <folder holding the downloaded JUCE source package>
# In a temporary cache: scripts/juce-tree makes the tree for the full checkout, then for copies of
# the checkout that each lack one patch; the tree cmake/JuceTree.cmake finds for each copy must
# lack that patch and carry the others, and the full checkout's tree must still carry all of
# them. A changed patch must not find the tree of the unchanged one.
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

if [ "$failures" -gt 0 ]; then
  echo "$failures failed check(s)"
  exit 1
fi
echo "each checkout's build found a JUCE tree carrying exactly its own patches (${#patches[@]} in the full set)"
