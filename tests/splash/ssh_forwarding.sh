#!/usr/bin/env bash
# A display forwarded by ssh: a private sshd on a free loopback port
# (X11Forwarding, the loopback display, xauth), an `ssh -Y` to 127.0.0.1
# with a key made here, and the launcher started in that session on each
# JDK under /usr/lib/jvm. The splash must map on the real display behind
# the forwarding, and the ssh client must reject no connection (it does,
# with a warning, for any that brings no cookie or another). Status 77
# (skipped) where sshd cannot run.
#   ssh_forwarding.sh STARTER PROBE_JAR OUT
set -euo pipefail
starter=$1
probe_jar=$2
out=$3

# shellcheck source=tests/support/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/common.sh"
trap stop_started EXIT

skip() {
  echo "skipped: $*"
  exit 77
}
for tool in /usr/sbin/sshd ssh ssh-keygen xauth Xvfb; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done

rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")
start_display "$out"

ssh-keygen -q -t ed25519 -N '' -f "$out/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$out/client_key"
cp "$out/client_key.pub" "$out/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The session's cookies go to a file of the test's own, not root's.
cat >"$out/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $out/host_key
PidFile none
AuthorizedKeysFile $out/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
X11Forwarding yes
X11UseLocalhost yes
XAuthLocation /usr/bin/xauth
SetEnv XAUTHORITY=$out/session.xauth
EOF
# sshd wants its privilege separation directory; one made here goes again.
made_run_dir=no
if [ ! -d /run/sshd ]; then
  mkdir -p /run/sshd 2>/dev/null || skip "cannot make /run/sshd"
  made_run_dir=yes
fi
remove_run_dir() { [ "$made_run_dir" = no ] || rmdir /run/sshd 2>/dev/null || true; }
trap 'stop_started; remove_run_dir' EXIT
/usr/sbin/sshd -t -f "$out/sshd_config" 2>"$out/sshd-check.log" || skip "sshd refuses its configuration: $(cat "$out/sshd-check.log")"
/usr/sbin/sshd -D -e -f "$out/sshd_config" 2>"$out/sshd.log" &
started+=($!)
for _ in $(seq 100); do
  (: </dev/tcp/127.0.0.1/"$port") 2>/dev/null && break
  sleep 0.1
done
(: </dev/tcp/127.0.0.1/"$port") 2>/dev/null || skip "sshd did not start: $(cat "$out/sshd.log")"

asan_options=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:halt_on_error=1:exitcode=86
make_jar() {
  python3 - "$probe_jar" "$out/velmora.jar" "$out/splash.png" <<'PY'
import sys, zipfile
source, target, image = sys.argv[1:]
manifest = "Manifest-Version: 1.0\r\nCorvane-Premium: true\r\nSplashScreen-Image: images/splash.png\r\n\r\n"
with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as new:
    new.writestr("META-INF/MANIFEST.MF", manifest)
    for item in old.infolist():
        if item.filename != "META-INF/MANIFEST.MF":
            new.writestr(item, old.read(item))
    new.write(image, "images/splash.png")
PY
}

jdks=()
for jdk in /usr/lib/jvm/*/; do
  jdk=${jdk%/}
  [ -L "$jdk" ] && continue
  [ -f "$jdk/lib/libawt_xawt.so" ] && jdks+=("$jdk")
done
[ ${#jdks[@]} -gt 0 ] || fail "no JDK with the X11 toolkit under /usr/lib/jvm"
mkdir -p "$out/images"
"${jdks[0]}/bin/java" -Djava.awt.headless=true -cp "$probe_jar" com.nimbra.orbek.corvane.MakeImages "$out/images"
cp "$out/images/splash.png" "$out/splash.png"
make_jar

for jdk in "${jdks[@]}"; do
  case_dir=$out/cases/$(basename "$jdk")
  mkdir -p "$case_dir/data"
  install_image "$case_dir/app" "$starter" "$out/velmora.jar"
  # The client reaches its own display with the cookie the test's X server
  # was given, if any; ssh makes another for the session and lets through
  # only the connections that bring it. DISPLAY and XAUTHORITY in the
  # session are sshd's.
  status=0
  timeout 120 env -i PATH=/usr/bin:/bin HOME="$out" DISPLAY="$xvfb_display" XAUTHORITY="${XAUTHORITY:-$out/client.xauth}" \
    ssh -F /dev/null -Y -p "$port" -i "$out/client_key" -o BatchMode=yes -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile="$out/known_hosts" -o ForwardX11Timeout=0 127.0.0.1 \
    env HOME="$case_dir" JAVA_HOME="$jdk" ASAN_OPTIONS="$asan_options" STARTER_SPLASH_WINDOW=1 \
    "$case_dir/app/starter" --base-directory "$case_dir/data" >"$case_dir/ssh.out" 2>"$case_dir/ssh.err" || status=$?
  # A root whose account sshd takes for locked ("!" in /etc/shadow) is not
  # let in, key or not.
  if [ "$status" -eq 255 ] && grep -q "Permission denied" "$case_dir/ssh.err"; then
    skip "sshd does not let $(id -un) in with a key here: $(cat "$case_dir/ssh.err")"
  fi
  [ "$status" -eq 0 ] || fail "$jdk: status $status; ssh: $(cat "$case_dir/ssh.err"); app_err.log: $(cat "$case_dir/data/app_err.log" 2>/dev/null)"
  ! grep -qi rejected "$case_dir/ssh.err" || fail "$jdk: ssh rejected a connection: $(cat "$case_dir/ssh.err")"
  for line in windowAtMain=mapped splash=true; do
    grep -qxF "$line" "$case_dir/data/app.log" || fail "$jdk: no line '$line' in app.log: $(cat "$case_dir/data/app.log")"
  done
  [ ! -s "$case_dir/data/app_err.log" ] || fail "$jdk: app_err.log is not empty: $(cat "$case_dir/data/app_err.log")"
done
echo "the splash shows through ssh's forwarding on ${#jdks[@]} JDKs"
