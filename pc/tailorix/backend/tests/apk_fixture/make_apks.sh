#!/bin/sh
# Builds the fixture APKs with aapt into OUT: a minimal framework (package
# android) and the applications built against it, each unsigned.
#   make_apks.sh OUT
set -eu
out=$1
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$out"

# The framework: the attributes the manifests use, with their public ids.
mkdir -p "$src/fw/res/values"
cat > "$src/fw/AndroidManifest.xml" <<'X'
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="android"/>
X
cat > "$src/fw/res/values/attrs.xml" <<'X'
<resources>
  <attr name="label" format="reference|string"/>
  <attr name="icon" format="reference"/>
  <attr name="name" format="string"/>
</resources>
X
cat > "$src/fw/res/values/public.xml" <<'X'
<resources>
  <public type="attr" name="label" id="0x01010001"/>
  <public type="attr" name="icon" id="0x01010002"/>
  <public type="attr" name="name" id="0x01010003"/>
</resources>
X
aapt package -f -x -M "$src/fw/AndroidManifest.xml" -S "$src/fw/res" -F "$out/framework-res.apk"

# app NAME PACKAGE: res/ of NAME from the caller's tree, an icon and a launcher activity.
app() {
    d=$src/$1
    mkdir -p "$d/res/values" "$d/res/drawable"
    cat > "$d/AndroidManifest.xml" <<X
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="$2">
  <application android:label="@string/app_name" android:icon="@drawable/icon">
    <activity android:name=".Main">
      <intent-filter>
        <action android:name="android.intent.action.MAIN"/>
        <category android:name="android.intent.category.LAUNCHER"/>
      </intent-filter>
    </activity>
  </application>
</manifest>
X
    [ -f "$d/res/values/strings.xml" ] || cat > "$d/res/values/strings.xml" <<X
<resources><string name="app_name">$1</string></resources>
X
    # An 8x8 PNG of our own, different per application.
    /usr/bin/python3 - "$d/res/drawable/icon.png" "$1" <<'X'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
shade = sum(sys.argv[2].encode()) % 256
rows = b"".join(b"\0" + bytes([shade, 255 - shade, 128]) * 8 for _ in range(8))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
X
    aapt package -f -M "$d/AndroidManifest.xml" -S "$d/res" -I "$out/framework-res.apk" -F "$out/$1.apk"
}

mkdir -p "$src/SettingsProvider/res/values"
cat > "$src/SettingsProvider/res/values/strings.xml" <<'X'
<resources>
  <string name="app_name">SettingsProvider</string>
  <string name="def_time_zone">Europe/Berlin</string>
</resources>
X
cat > "$src/SettingsProvider/res/values/integers.xml" <<'X'
<resources>
  <integer name="def_screen_off_timeout">60000</integer>
  <integer name="def_screen_brightness">102</integer>
</resources>
X
cat > "$src/SettingsProvider/res/values/fractions.xml" <<'X'
<resources><fraction name="def_window_animation_scale">100%</fraction></resources>
X
app SettingsProvider com.android.providers.settings

mkdir -p "$src/Browser/res/values"
cat > "$src/Browser/res/values/arrays.xml" <<'X'
<resources>
  <string-array name="bookmarks">
    <item>Example</item>
    <item>http://www.example.com/</item>
  </string-array>
</resources>
X
app Browser com.android.browser

mkdir -p "$src/Launcher2/res/xml"
cat > "$src/Launcher2/res/xml/default_workspace.xml" <<'X'
<favorites>
  <favorite packageName="com.android.browser" className="com.android.browser.Main" screen="0" x="1" y="0"/>
</favorites>
X
app Launcher2 com.android.launcher
app GoogleBackupTransport com.google.android.backup
app Other com.example.other
