#!/usr/bin/env bash
# The Debian package as a user meets it: built from this checkout, its files and
# fields read with dpkg-deb, lintian, then installed with dpkg, used, installed again
# over itself and removed. Any step that goes wrong ends the script with status 1.
#   .ci/package.sh [build-dir]      (default build-package; dpkg needs root)
# A numlines package already on the machine is left alone: the script refuses to run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
source_dir=$(pwd)

fail() {
  echo "package check FAILED: $*" >&2
  exit 1
}
step() { echo "--- $*"; }

package_status() { dpkg-query -W -f='${Status}' numlines 2>/dev/null || true; }

[ "$(id -u)" = 0 ] || fail "dpkg -i and dpkg -r need root"
case "$(package_status)" in
  "" | *not-installed) ;;
  *) fail "a numlines package is already on this machine ($(package_status)); remove it first" ;;
esac

scratch=$(mktemp -d)
installed=0
# A check that fails after the install still takes the package off again.
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -r numlines >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

step "build the packages"
rm -rf "$build"
cmake -S . -B "$build" -DBUILD_TESTING=OFF ${NUMLINES_WERROR:+-DNUMLINES_WERROR=$NUMLINES_WERROR} >/dev/null
cmake --build "$build" -j"$(nproc)" --target package
answer=$("$build/numlines" --version)
version=${answer#numlines }
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version answered \"$answer\""
arch=$(dpkg --print-architecture)
deb=$build/numlines_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb"
tarballs=("$build"/numlines-"$version"-*.tar.gz)
[ -f "${tarballs[0]}" ] || fail "no numlines-$version-*.tar.gz in $build"

step "the files: the program, its man page and the documents, nothing else"
expected_files="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/numlines
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/numlines/
-rw-r--r-- root/root ./usr/share/doc/numlines/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/numlines/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/numlines.1.gz"
files=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort -k3)
diff -u <(echo "$expected_files") <(echo "$files") || fail "the package's file list differs from the one expected"
tar_files=$(tar -tzf "${tarballs[0]}" | grep -v '/$' | sed 's|^[^/]*/||' | sort)
diff -u <(printf '%s\n' bin/numlines share/doc/numlines/changelog.gz share/doc/numlines/copyright \
  share/man/man1/numlines.1.gz) <(echo "$tar_files") || fail "the tarball's file list differs from the one expected"

step "the fields"
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
  [ "$(field "$1")" = "$2" ] || fail "$1 is \"$(field "$1")\", not \"$2\""
}
expect_field Package numlines
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section utils
expect_field Priority optional
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] || fail "Maintainer \"$(field Maintainer)\" is no name and address"
[ "$(field Description | wc -l)" -ge 3 ] || fail "the Description has no long text"
[ -n "$(field Installed-Size)" ] || fail "no Installed-Size"
dpkg-deb -x "$deb" "$scratch/root"
# Depends is what dpkg-shlibdeps reads off the packaged program.
mkdir -p "$scratch/root/debian"
touch "$scratch/root/debian/control"
shlibs=$(cd "$scratch/root" && dpkg-shlibdeps -O usr/bin/numlines 2>/dev/null)
expect_field Depends "${shlibs#shlibs:Depends=}"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends names no C library"

step "the packaged program: PIE, full RELRO, the stack protector, checked calls"
program=$scratch/root/usr/bin/numlines
# Each listing is read whole before it is searched: grep -q stopping early would end
# the listing with SIGPIPE, which pipefail takes for a failure.
header=$(readelf -h "$program")
segments=$(readelf -l -W "$program")
dynamic=$(readelf -d "$program")
symbols=$(readelf --dyn-syms -W "$program")
sections=$(readelf -S -W "$program")
grep -q 'Type: *DYN' <<<"$header" || fail "not a position-independent executable"
grep -q GNU_RELRO <<<"$segments" || fail "no RELRO segment"
grep -q 'BIND_NOW\|Flags:.* NOW' <<<"$dynamic" || fail "RELRO is not full: no BIND_NOW"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
grep -q '__[a-z]*_chk@' <<<"$symbols" || fail "no checked (_FORTIFY_SOURCE) calls"
if grep -q ' \.symtab ' <<<"$sections"; then fail "the packaged program is not stripped"; fi

step "lintian"
lintian --display-info --fail-on error "$deb" || fail "lintian reports an error"

step "dpkg -i"
existing_before=$scratch/existing-before
for path in $(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\.||'); do
  [ -e "$path" ] && echo "$path"
done > "$existing_before" || true
installed=1
dpkg -i "$deb"
[ "$(package_status)" = "install ok installed" ] || fail "after dpkg -i the package is \"$(package_status)\""
diff -u <(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | sort) \
  <(dpkg -L numlines | grep -v '^/\.$' | sort) || fail "dpkg -L lists other files than the package holds"

# The installed program numbers the example file as the README shows it.
numbered() {
  local dir=$scratch/run-$1
  mkdir "$dir"
  (cd "$dir" && setsid -w /usr/bin/numlines "$source_dir/examples/fox.txt" 2>screen.txt) ||
    fail "numlines examples/fox.txt ended with status $?"
  printf '001\tThe quick brown fox\r\n002\tjumps over the lazy dog.\r\n003\t\r\n004\tA line with\ta TAB, and the last line has no line end.\r\n' \
    > "$dir/expected.txt"
  cmp "$dir/expected.txt" "$dir/outfile.txt" || fail "outfile.txt differs from the expected bytes"
  [ "$(cat "$dir/screen.txt")" = 004 ] || fail "the screen shows \"$(cat "$dir/screen.txt")\", not 004"
}
step "the installed numlines"
[ "$(/usr/bin/numlines --version)" = "numlines $version" ] || fail "/usr/bin/numlines --version: $(/usr/bin/numlines --version)"
numbered first

step "man -w numlines"
man -w numlines
pages=$(man -aw numlines) || fail "man -w numlines finds no page"
grep -qx /usr/share/man/man1/numlines.1.gz <<<"$pages" || fail "man -w does not find /usr/share/man/man1/numlines.1.gz"
page=$(MANWIDTH=80 man -P cat numlines 2>&1) || fail "man numlines: $page"
grep -q '^EXIT STATUS' <<<"$page" || fail "man numlines shows no EXIT STATUS"

step "dpkg -i again, over itself"
dpkg -i "$deb"
[ "$(package_status)" = "install ok installed" ] || fail "after the second dpkg -i the package is \"$(package_status)\""
numbered again

step "dpkg -r"
dpkg -r numlines
installed=0
case "$(package_status)" in
  "" | *not-installed) ;;
  *) fail "after dpkg -r the package is \"$(package_status)\"" ;;
esac
left=$(for path in $(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\.||'); do
  [ -e "$path" ] && echo "$path"
done || true)
diff -u "$existing_before" <(echo "${left}" | sed '/^$/d') || fail "dpkg -r left files or folders behind"
pages=$(man -aw numlines 2>/dev/null || true)
if grep -qx /usr/share/man/man1/numlines.1.gz <<<"$pages"; then fail "man still finds the removed page"; fi
echo "package checks passed: $deb"
