# What the kit's runner (cmake/wine-run) and the package's launcher
# (packaging/launch, installed beside this file) both do for a Wine prefix.
# POSIX sh, sourced by both.

# What the prefix was made with. Installing Wine's 32-bit half (or another
# Wine) leaves an older prefix unable to start any program, so a prefix made
# with other parts is made anew.
wine_parts() {
    wine --version 2>/dev/null || true
    ls -d /usr/lib/*-linux-gnu/wine/*-windows /usr/lib/wine/wine /usr/lib/wine/wine64 2>/dev/null || true
}

# crisp_fonts FOLDER: Wine draws text with fontconfig's smoothing, and its
# grey steps turn the thin strokes of the Song face at 9 pt light grey.
# Windows draws these dialog fonts in full black: so do the programs here.
crisp_fonts() {
    export FONTCONFIG_FILE="$1/fonts.conf"
    [ -f "$FONTCONFIG_FILE" ] && return 0
    cat > "$FONTCONFIG_FILE.new" <<'CONF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <edit name="antialias" mode="assign"><bool>false</bool></edit>
  </match>
</fontconfig>
CONF
    mv "$FONTCONFIG_FILE.new" "$FONTCONFIG_FILE"
}

# Wine looks for its own fonts (Marlett draws the title bar's and the scroll
# bars' arrows, Tahoma the dialogs' fallback) in C:\windows\Fonts, where
# Debian's wineboot puts none: without them every such glyph is a slow miss.
install_wine_fonts() {
    [ -f "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf" ] || [ ! -d /usr/share/wine/fonts ] && return 0
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
}
