#!/bin/sh
# Rewrites a .deb made by CPack so that it depends on nothing but its own
# contents and SOURCE_DATE_EPOCH:
#
#   reproducible_deb.sh DEB
#
# - Installed-Size: CPack adds up the sizes of what the staged files name,
#   following symbolic links, and an absolute link leads out of the package
#   into the building machine (/usr/bin/velmora to an installed
#   /opt/velmora/starter, jre to /usr/lib/jvm/default-java). It is computed
#   again from the data archive as dpkg-gencontrol does: each file's size
#   rounded up to KiB, and 1 for each directory and link.
# - The ar members' modes: CPack gives them those of the files it wrote them
#   from, which follow the umask. They become 0644, their times the source
#   time, as dpkg-deb writes them.
# - /opt: CPack lists every parent directory of what it packs. No Debian
#   package owns /opt, so a package listing it would be its only owner, and
#   dpkg would remove the system's /opt when purging it. The data archive
#   goes without that entry; dpkg unpacks /opt/velmora into the /opt that is
#   there.
set -eu
deb=$1
: "${SOURCE_DATE_EPOCH:?}"
scratch=$(mktemp -d "${deb}.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cd "$scratch"
ar x "$deb" debian-binary control.tar.gz data.tar.gz
mkdir control
tar -xzf control.tar.gz -C control
# Packed again from the unpacked tree, in the same order, with the same
# owner, modes and time (GNU tar's --delete can lose entries of CPack's
# archives).
if tar -tzf data.tar.gz --no-recursion ./opt/ >/dev/null 2>&1; then
  mkdir data
  tar -xzpf data.tar.gz -C data
  tar -tzf data.tar.gz | grep -vx './opt/' >data.list
  tar --create --format=gnu --owner=root:0 --group=root:0 "--mtime=@$SOURCE_DATE_EPOCH" -f data.tar -C data \
    --no-recursion --verbatim-files-from -T "$scratch/data.list"
  gzip -9 --no-name <data.tar >data.tar.gz
fi
installed_size=$(tar -tvzf data.tar.gz | awk '
  $1 ~ /^-/ { total += int(($3 + 1023) / 1024); next }
  { total += 1 }
  END { print total }')
sed -i "s/^Installed-Size: .*/Installed-Size: $installed_size/" control/control
members=$(tar -tzf control.tar.gz | LC_ALL=C sort)
# shellcheck disable=SC2086 # the member names hold no blanks
# Modes as dpkg-deb wants them whatever the umask: the maintainer scripts
# executable, every other control file read-only for others.
chmod 0644 control/*
for script in preinst postinst prerm postrm config; do
  [ ! -e "control/$script" ] || chmod 0755 "control/$script"
done
tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
  "--mtime=@$SOURCE_DATE_EPOCH" -C control $members | gzip -9 --no-name >control.tar.gz

# An ar archive: "!<arch>\n", then per member a 60-byte header (name 16,
# time 12, owner 6, group 6, mode 8, size 10, "`\n") and its data, padded to
# an even length.
{
  printf '!<arch>\n'
  for member in debian-binary control.tar.gz data.tar.gz; do
    size=$(stat -c %s "$member")
    printf '%-16s%-12s%-6s%-6s%-8s%-10s`\n' "$member" "$SOURCE_DATE_EPOCH" 0 0 100644 "$size"
    cat "$member"
    [ $((size % 2)) -eq 0 ] || printf '\n'
  done
} >rewritten.deb
mv rewritten.deb "$deb"
