# Rewrites the option list of a command's --help for its manual page:
# CLI11's type names, ranges and defaults ("--strength FLOAT:FLOAT in
# [0 - 100]=1") become a plain value name and a note after the
# description ("--strength STRENGTH ... (0 to 100; default 1)").
# CLI11 puts a description at column 31, or on the next line when the
# option's own text reaches that column.
function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
function flush(   name, rest, meta, notes, long, n, values, i, all) {
    if (tag == "") return
    name = tag; rest = ""
    if (match(tag, / /)) { name = substr(tag, 1, RSTART - 1); rest = substr(tag, RSTART + 1) }
    notes = ""
    if (sub(/ REQUIRED$/, "", rest) && name ~ /^-/) notes = "required"
    if (match(rest, / ?Excludes: [^ ]+$/)) {
        notes = add(notes, "not with " trim(substr(rest, RSTART + 10)))
        rest = substr(rest, 1, RSTART - 1)
    }
    if (match(rest, /=[^ ]*$/)) {
        if (desc !~ /default/) notes = add(notes, "default " substr(rest, RSTART + 1))
        rest = substr(rest, 1, RSTART - 1)
    }
    if (match(rest, / in \[[^]]*\]/)) {
        split(substr(rest, RSTART + 5, RLENGTH - 6), values, " - ")
        notes = add(notes, values[1] " to " values[2])
        rest = substr(rest, 1, RSTART - 1) substr(rest, RSTART + RLENGTH)
    }
    if (match(rest, /:\{[^}]*\}/)) {
        n = split(substr(rest, RSTART + 2, RLENGTH - 3), values, ",")
        all = 1
        for (i = 1; i <= n; i++) if (index(desc, values[i]) == 0) all = 0
        if (!all) notes = add(notes, n > 4 ? values[1] " to " values[n] : "one of " join(values, n))
        rest = substr(rest, 1, RSTART - 1) substr(rest, RSTART + RLENGTH)
    }
    sub(/:[A-Z]+$/, "", rest)
    meta = rest
    if (meta ~ /^(FLOAT|INT|UINT|TEXT)$/) {
        long = name
        sub(/^.*--/, "", long)
        meta = toupper(long)
    }
    if (notes != "" && desc ~ /\(default[^()]*\)$/) desc = substr(desc, 1, length(desc) - 1) "; " notes ")"
    else if (notes != "") desc = desc " (" notes ")"
    print "  " trim(name " " meta)
    print "                              " desc
    tag = ""; desc = ""
}
function add(notes, note) { return notes == "" ? note : notes "; " note }
function join(values, n,   s, i) {
    s = values[1]
    for (i = 2; i <= n; i++) s = s ", " values[i]
    return s
}
# An option's line is held until the next shows whether its description
# follows on a line of its own.
function take(   line) {
    if (raw == "") return
    line = raw; raw = ""
    tag = trim(substr(line, 1, 30)); desc = substr(line, 31)
}
/^(Options|Positionals):$/ { take(); flush(); listing = 1; print; next }
/^$/ { take(); flush(); listing = 0; print; next }
listing && /^  [^ ]/ { take(); flush(); raw = $0; next }
listing && /^                              [^ ]/ {
    if (raw != "") { tag = trim(raw); desc = ""; raw = "" }
    if (tag != "") { desc = desc (desc == "" ? "" : " ") trim($0); next }
}
{ take(); flush(); print }
END { take(); flush() }
