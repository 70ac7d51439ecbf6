# Sourced by the shell tests: list entries written by the tests' own hand, an
# independent check of the form the programs store. Needs $work, a folder of
# the test's own.

# One 112-byte list entry for title $1 and key $2 (UTF-8 here, code page 1251
# in the list), unused bytes zero.
record() {
    local title key
    title=$(printf '%s' "$1" | iconv -f UTF-8 -t CP1251 | base64 -w0)
    key=$(printf '%s' "$2" | iconv -f UTF-8 -t CP1251 | base64 -w0)
    field "$title" 77
    field "$key" 33
}
field() {
    local bytes length
    bytes=$(mktemp -p "$work")
    base64 -d <<<"$1" >"$bytes"
    length=$(stat -c %s "$bytes")
    printf "\\x$(printf %02x "$length")"
    cat "$bytes"
    head -c $((${2} - length)) /dev/zero
}
