#!/usr/bin/env bash
# Writes the session bus configurations of the test environment: session.conf
# activates the system's bus services except a keyring (gnome-keyring and its
# prompters), sans-activation.conf activates nothing (no Secret Service can
# start on it); and a dbus-run-session in front of the system's that uses the
# first unless told another configuration.
# Usage: bus_sans_trousseau.sh FOLDER
#   (writes FOLDER/session.conf, FOLDER/sans-activation.conf, FOLDER/services/, FOLDER/vide/, FOLDER/bin/)
set -euo pipefail
D="$1"
mkdir -p "$D/services" "$D/vide" "$D/bin"
for f in /usr/share/dbus-1/services/*.service; do
  [ -e "$f" ] || continue
  grep -Eq '^Exec=.*(gnome-keyring-daemon|gcr-prompter)' "$f" && continue
  ln -sf "$f" "$D/services/"
done
configuration() {
  cat > "$1" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$2</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="service_start_timeout">120000</limit>
  <limit name="auth_timeout">240000</limit>
  <limit name="max_completed_connections">100000</limit>
  <limit name="max_incomplete_connections">10000</limit>
  <limit name="max_connections_per_user">100000</limit>
  <limit name="max_pending_service_starts">10000</limit>
  <limit name="max_names_per_connection">50000</limit>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
CONF
}
configuration "$D/session.conf" "$D/services"
configuration "$D/sans-activation.conf" "$D/vide"
systeme=$(PATH=/usr/bin:/bin command -v dbus-run-session)
cat > "$D/bin/dbus-run-session" <<SHIM
#!/usr/bin/env bash
# The test run's dbus-run-session: its buses activate no keyring.
for a in "\$@"; do
  case "\$a" in --config-file=*|--config-file) exec "$systeme" "\$@";; --) break;; esac
done
exec "$systeme" --config-file="$D/session.conf" "\$@"
SHIM
chmod 0755 "$D/bin/dbus-run-session"
