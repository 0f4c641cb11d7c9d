# What the kit's runner (cmake/wine-run), the kit script and the package's
# launcher (packaging/launch, installed beside this file) all do to start a
# Windows program under Wine and to keep its prefix. POSIX sh, sourced.

# Wine's loaders, where Debian's wine64 and wine32 packages put them.
# KIT_WINE_LIB points the launcher's tests at stand-ins.
wine_lib=${KIT_WINE_LIB:-/usr/lib/wine}

# Which Wine loader starts a program is decided here, never by the `wine`
# command: Debian's takes the 32-bit loader whenever wine32 is installed, even
# for 64-bit programs, and that loader cannot start on a machine whose kernel
# runs no 32-bit programs. Each loader is asked afresh, by running it.

# probe_loader NAME: whether $wine_lib/NAME runs, in $probed: "runs",
# "missing", "refused" (the kernel's Exec format error: this machine runs no
# programs of that kind) or "broken"; $loader_said holds what it printed.
probe_loader() {
    loader_said=
    if [ ! -e "$wine_lib/$1" ]; then
        probed=missing
        return 0
    fi
    loader_status=0
    # The shell's own words for the kernel's refusal, in English whatever the locale.
    loader_said=$(LC_ALL=C; export LC_ALL; "$wine_lib/$1" --version </dev/null 2>&1) || loader_status=$?
    if [ "$loader_status" = 0 ]; then
        probed=runs
    elif [ "$loader_status" = 126 ] && printf '%s\n' "$loader_said" | grep -q 'Exec format error'; then
        probed=refused
    else
        probed=broken
        loader_said=$(printf '%s' "${loader_said:-no output}, status $loader_status" | tr '\n' ' ')
    fi
}

# program_arch FILE: x64 or x86, from the machine field of FILE's PE header.
program_arch() {
    pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
    case $(od -An -tx2 -j$((${pe:-0} + 4)) -N2 "$1" 2>/dev/null | tr -d ' ') in
        8664) echo x64 ;;
        014c) echo x86 ;;
        *) echo unknown ;;
    esac
}

# choose_loader x64|x86: the loader that starts programs of that kind, in
# $loader, and as WINELOADER, from which Wine derives the other kind's loader
# for the programs they start in turn (wine64 <-> wine); or a status of 1
# and why not, in $loader_problem (one line, what to do last).
choose_loader() {
    loader= loader_problem=
    probe_loader wine64
    state64=$probed
    if [ "$state64" = broken ]; then
        loader_problem="Wine's 64-bit loader $wine_lib/wine64 fails: $loader_said. Reinstall it (apt-get install --reinstall wine64)."
        return 1
    fi
    if [ "$1" = x64 ]; then
        case $state64 in
            runs) loader=$wine_lib/wine64 ;;
            missing) loader_problem="the 64-bit programs need Wine's 64-bit loader $wine_lib/wine64, which is not installed: install the wine64 package." ;;
            refused) loader_problem="this machine runs no 64-bit programs ($wine_lib/wine64: Exec format error)." ;;
        esac
    else
        probe_loader wine
        case $probed in
            runs) loader=$wine_lib/wine ;;
            missing) loader_problem="the 32-bit programs need Wine's 32-bit loader $wine_lib/wine, which is not installed: install the wine32:i386 package." ;;
            refused) loader_problem="this machine runs no 32-bit programs ($wine_lib/wine: Exec format error)." ;;
            broken) loader_problem="Wine's 32-bit loader $wine_lib/wine fails: $loader_said. Reinstall it (apt-get install --reinstall wine32:i386)." ;;
        esac
    fi
    [ -n "$loader" ] || return 1
    WINELOADER=$loader
    export WINELOADER
}

# choose_prefix_loader: the loader for Wine's own tools in a prefix (wineboot,
# regedit): the 64-bit one where it is installed, else the 32-bit one.
choose_prefix_loader() {
    choose_loader x64 || { [ "$state64" = missing ] && choose_loader x86; }
}

# wineserver of the loaders' own Wine.
wine_server() {
    "$wine_lib/wineserver" "$@"
}

# What the prefix was made with. Installing Wine's 32-bit half (or another
# Wine), or running where 32-bit programs cannot, leaves an older prefix
# unable to start some programs, so a prefix made with other parts is made
# anew.
wine_parts() {
    "$wine_lib/wine64" --version </dev/null 2>/dev/null || true
    ls -d /usr/lib/*-linux-gnu/wine/*-windows "$wine_lib/wine" "$wine_lib/wine64" 2>/dev/null || true
    probe_loader wine
    echo "32-bit programs: $probed"
}

# import_registry FOLDER: the lines on stdin (UTF-8, as a .reg file's body)
# go into the prefix's registry through regedit. The file is UTF-16, which
# regedit reads the same under every locale: `reg add` would take its
# arguments in the locale's code page, and under a GBK one the name 宋体
# would be stored garbled.
import_registry() {
    reg_file="$1/values.reg"
    {
        printf '\377\376'
        { printf 'Windows Registry Editor Version 5.00\r\n\r\n'; sed 's/$/\r/'; } | iconv -f UTF-8 -t UTF-16LE
    } > "$reg_file" || return
    reg_path="Z:$reg_file"
    reg_status=0
    "$loader" regedit /S "$(printf '%s' "$reg_path" | tr / '\\')" </dev/null >/dev/null 2>&1 9>&- || reg_status=$?
    rm -f "$reg_file"
    return $reg_status
}

# The prefix's registry value for the dialogs' font 宋体: a Song face, where
# one is installed.
song_face_values() {
    if fc-list 2>/dev/null | grep -q 'AR PL UMing'; then
        printf '%s\n' '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' '"宋体"="AR PL UMing CN"'
    fi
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
# Only the missing ones are copied (cp -n warns from coreutils 9.4 on).
install_wine_fonts() {
    [ -f "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf" ] || [ ! -d /usr/share/wine/fonts ] && return 0
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    for font in /usr/share/wine/fonts/*; do
        [ -e "$WINEPREFIX/drive_c/windows/Fonts/${font##*/}" ] || cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/" || return
    done
}
