# Sourced by the other scripts: installs the Debian packages they need when
# they are missing.  Usage: need_packages pkg...
need_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
}

# The comma-decimal region used by the settings tests.
need_locale() {
    local name=$1   # e.g. de_DE.UTF-8
    local short
    short=$(echo "$name" | sed 's/UTF-8/utf8/')
    if ! locale -a 2>/dev/null | grep -qx "$short"; then
        echo "generating locale $name"
        grep -q "^# *$name" /etc/locale.gen && sed -i "s/^# *$name/$name/" /etc/locale.gen
        grep -q "^$name" /etc/locale.gen || echo "$name UTF-8" >> /etc/locale.gen
        locale-gen >/dev/null
    fi
}
