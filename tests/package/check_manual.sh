#!/bin/sh
# The manual page and the tool's --help say the same: the same commands, the
# same options, the same format names and the same exit statuses; and the
# page renders without warnings.
#   check_manual.sh MUXORA MANUAL_PAGE WORK_DIR
set -eu
muxora=$1 page=$2 work=$3
rm -rf "$work"
mkdir -p "$work"

LC_ALL=C MANWIDTH=250 man --warnings --no-hyphenation --no-justification -l "$page" \
    > "$work/manual.txt" 2> "$work/warnings.txt"
if [ -s "$work/warnings.txt" ]; then
    echo "$page renders with warnings:"
    cat "$work/warnings.txt"
    exit 1
fi

# The lines of one section of the rendered page (headings start in column 1).
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' "$work/manual.txt"
}
# -x and --word options, not the hyphens inside words or before spaces.
options() {
    grep -oE '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[^-]*//' | sort -u
}
differ() {  # WHAT HELP_LIST MANUAL_LIST
    if [ "$2" != "$3" ]; then
        echo "$1 differ between --help (<) and the manual page (>):"
        printf '%s\n' "$2" > "$work/help.list"
        printf '%s\n' "$3" > "$work/manual.list"
        diff "$work/help.list" "$work/manual.list" || true
        exit 1
    fi
}

"$muxora" --help > "$work/help.txt"
commands=$(awk '/^Commands:/ { inside = 1; next } inside && /^  [a-z]/ { print $1 } inside && /^$/ { inside = 0 }' \
    "$work/help.txt" | sort -u)
[ -n "$commands" ] || { echo "no commands in muxora --help"; cat "$work/help.txt"; exit 1; }
for command in $commands; do
    "$muxora" "$command" --help >> "$work/help.txt"
done

manual_commands=$(section COMMANDS | awk '/^       [a-z]/ { print $1 }' | sort -u)
differ "commands" "$commands" "$manual_commands"

differ "options" "$(options < "$work/help.txt")" "$(options < "$work/manual.txt")"

# Format names of --from and --to, as the help lists them.
formats=$(sed -n 's/^ *--\(from\|to\) FMT.*(\(.*\)).*/\2/p' "$work/help.txt" |
    sed 's/not in this build://' | tr -cs 'a-z0-9' '\n' | grep . | sort -u)
[ -n "$formats" ] || { echo "no format names in the help"; exit 1; }
for name in $formats; do
    # set in bold where the page lists it: ".B name" or ".BR name ..."
    grep -Eq "^\.BR? $name( |\$)" "$page" || { echo "format $name of --help not listed in the manual page"; exit 1; }
done

manual_codes=$(section "EXIT STATUS" | awk '/^       [0-9]+( |$)/ { print $1 }' | sort -n)
[ -n "$manual_codes" ] || { echo "no EXIT STATUS in the manual page"; exit 1; }
if grep -q '^Exit status:' "$work/help.txt"; then
    help_codes=$(awk '/^Exit status:/ { inside = 1; next } inside && /^  [0-9]/ { print $1 } inside && /^$/ { inside = 0 }' \
        "$work/help.txt" | sort -nu)
    differ "exit statuses" "$help_codes" "$manual_codes"
fi
# The status of a bare call is one the page lists.
status=0
"$muxora" > /dev/null 2>&1 || status=$?
printf '%s\n' "$manual_codes" | grep -qx "$status" ||
    { echo "muxora without arguments exits with $status, not listed in EXIT STATUS"; exit 1; }
echo "manual page and --help agree: commands" $commands
