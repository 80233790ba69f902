#!/bin/bash
# Sources the bash completion and checks what it offers in each place:
# commands, options, an option's allowed values, unit, wavelet and example
# names, graph files. Usage: check_completion.bash COMPLETION_FILE NORVANE
set -u
source "$1"
norvane=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch mine.json notes.txt && mkdir graphs

faults=0
# expect "WORDS" WANTED... : completing the last of WORDS offers each WANTED
# (a leading ! : must not be offered).
expect() {
    local words=$1
    shift
    read -r -a COMP_WORDS <<<"$norvane $words"
    [[ $words == *" " || -z $words ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _norvane
    local offered=" ${COMPREPLY[*]} " want
    for want in "$@"; do
        if [[ $want == !* ]]; then
            [[ $offered == *" ${want#!} "* ]] || continue
        else
            [[ $offered == *" $want "* ]] && continue
        fi
        echo "completing 'norvane $words': wanted $want, offered:$offered"
        faults=$((faults + 1))
    done
}

expect "" render denoise units examples !--tail
expect "ren" render !demo
expect "he" help
expect "help ren" render !help
expect "--mo" --module
expect "--module lib.so ren" render
expect "render --ta" --tail
expect "render -" --chain --scalogram -q --quiet !--wavelet
expect "denoise --wavelet daub2" daub20 daub20c !haar
expect "onsets --wavelet bspline30" bspline301 bspline309c
expect "onsets --time " samples ms seconds
expect "denoise --frame 102" 1024 !512
# An output name is a file name: "{name}" in -o's help is not a value.
expect "render denoise.json -i in.wav -o " !name !{name}
expect "denoise in.wav -o " !name
expect "render --output-dir " !name
expect "units WT_Ma" WT_MagAbove WT_MagBelow WT_MagClip !WT_Mul
expect "validate --unit ID" IDWT !DWT
expect "render " mine.json graphs denoise.json transient.json !notes.txt
expect "check den" denoise.json !mine.json
expect "render denoise.json -i in.wav --sca" --scalogram

echo "$faults fault(s)"
[[ $faults == 0 ]]
