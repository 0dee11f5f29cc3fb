#!/usr/bin/env bash
# Writes the configuration of a session bus that activates nothing, so that no
# .service file can start a Secret Service (gnome-keyring) on it.
# Usage: bus_sans_activation.sh FOLDER   (writes FOLDER/bus.conf)
set -euo pipefail
T="$1"
mkdir -p "$T/services-vides"
cat > "$T/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$T</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$T/services-vides</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
