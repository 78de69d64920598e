# Sourced by the scripts that need a Wine prefix of their own.

# wine_prefix_init DIR: initialises the prefix DIR once (no Mono, no Gecko),
# exported as WINEPREFIX. Safe to call again.
wine_prefix_init() {
    export WINEPREFIX="$1" WINEDEBUG=-all
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1 || true
        wineserver -w || true
    fi
    # Wine 10 (Debian 13) tries its Wayland driver when no X display is set,
    # and that driver writes an error line to every program's standard error
    # without XDG_RUNTIME_DIR; the programs here run without a display or on
    # Xvfb, never on Wayland. An override for a driver Wine 8 lacks is ignored.
    if ! grep -q '^"winewayland.drv"=""' "$WINEPREFIX/user.reg" 2>/dev/null; then
        wine reg add 'HKCU\Software\Wine\DllOverrides' /v winewayland.drv /d "" /f >/dev/null 2>&1 || true
        wineserver -w || true
    fi
}
