// The completion scripts, one per shell. Each one hands the words of the
// partial command line to the program's hidden request command and turns its
// answer into the shell's completions. The answer is one candidate per line
// ("name", or "name<TAB>description"), then ":<directive>", whose bits are
// those of CompletionDirective: 1 error, 2 no space, 4 no file names,
// 8 keep order.
//
// In the templates, {{NAME}} is the program's name, {{FUNC}} the same name
// fit for a shell function name, {{REQUEST}} the request command.
#include <string>
#include <string_view>

#include "cli/completion.h"

namespace qf::cli {

namespace {

constexpr std::string_view kBash = R"BASH(# bash completion for {{NAME}}
#
# Load it into the current shell with
#     source <({{NAME}} completion bash)
# Written for bash 3.2 and later.

__{{FUNC}}_complete() {
    # $2: the part of the word under the cursor that bash replaces, what
    # follows the last character of COMP_WORDBREAKS ("=", ":", ...) in it.
    local cur=$2
    local line=${COMP_LINE:0:COMP_POINT}
    local -a args=()
    local i word space n typed=1

    # bash also splits words at those characters: "--base-url=https://x"
    # reaches COMP_WORDS in five pieces. {{NAME}} wants the words as typed,
    # so a piece that no blank separates from the one before joins it, and
    # the word under the cursor ends at the cursor.
    for ((i = 0; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        space=" "
        if ((typed)); then
            space=${line%%[![:space:]]*}
            line=${line#"$space"}
            if ((i == COMP_CWORD)); then
                word=$line
            elif [[ $line == "$word"* ]]; then
                line=${line#"$word"}
            else
                # The line does not match its pieces: take them as words.
                typed=0
                space=" "
            fi
        fi
        ((i > 0)) || continue
        n=${#args[@]}
        if [[ -z $space && $n -gt 0 ]]; then
            args[n-1]+=$word
        else
            args+=("$word")
        fi
    done
    ((${#args[@]} > 0)) || return 0

    local out
    out=$({{NAME}} {{REQUEST}} "${args[@]}" 2>/dev/null) || return 0

    local -a lines=()
    while IFS= read -r line; do
        lines+=("$line")
    done <<<"$out"
    n=${#lines[@]}
    ((n > 0)) || return 0
    [[ ${lines[n-1]} =~ ^:([0-9]+)$ ]] || return 0
    local directive=${BASH_REMATCH[1]}
    unset "lines[n-1]"
    ((directive & 1)) && return 0

    # Bash replaces only $cur: after "--name=" or "a:b" the candidates lose
    # what comes before it.
    local whole=${args[${#args[@]}-1]} prefix=
    [[ $whole == *"$cur" ]] && prefix=${whole%"$cur"}

    COMPREPLY=()
    for line in "${lines[@]}"; do
        line=${line%%$'\t'*}
        [[ -n $line ]] || continue
        COMPREPLY+=("${line#"$prefix"}")
    done

    # compopt exists from bash 4 on, and only while completing.
    ((directive & 2)) && compopt -o nospace 2>/dev/null
    ((directive & 8)) && compopt -o nosort 2>/dev/null
    if ((${#COMPREPLY[@]} == 0 && (directive & 4) == 0)); then
        compopt -o filenames 2>/dev/null
        while IFS= read -r line; do
            COMPREPLY+=("$line")
        done < <(compgen -f -- "$cur")
    fi
    return 0
}

complete -F __{{FUNC}}_complete {{NAME}}
)BASH";

constexpr std::string_view kZsh = R"ZSH(#compdef {{NAME}}
# zsh completion for {{NAME}}
#
# Load it into the current shell (with completion enabled by compinit) with
#     source <({{NAME}} completion zsh)
# or save it as _{{NAME}} in a folder of $fpath.

_{{FUNC}}() {
    local -a request lines candidates before after
    local out last directive line name

    # The words after the program's name up to the one under the cursor,
    # with the shell's quoting removed.
    request=("${(@Q)words[2,CURRENT]}")
    out=$({{NAME}} {{REQUEST}} "${request[@]}" 2>/dev/null) || return 1

    lines=("${(@f)out}")
    last=${lines[-1]}
    [[ $last == :<-> ]] || return 1
    directive=${last#:}
    lines=("${(@)lines[1,-2]}")
    (( directive & 1 )) && return 1

    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        # _describe reads "name:description"; a ":" in the name is escaped.
        name=${${line%%$'\t'*}//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            candidates+=("$name:${line#*$'\t'}")
        else
            candidates+=("$name")
        fi
    done

    (( directive & 8 )) && before+=(-V)
    (( directive & 2 )) && after+=(-S '')
    if (( ${#candidates} )); then
        _describe "${before[@]}" -t values '{{NAME}}' candidates "${after[@]}"
    elif (( (directive & 4) == 0 )); then
        _files
    else
        return 1
    fi
}

if [[ ${funcstack[1]} == _{{FUNC}} ]]; then
    # Autoloaded from $fpath: this run is already a completion.
    _{{FUNC}} "$@"
else
    compdef _{{FUNC}} {{NAME}}
fi
)ZSH";

constexpr std::string_view kFish = R"FISH(# fish completion for {{NAME}}
#
# Load it into the current shell with
#     {{NAME}} completion fish | source
# or save it as ~/.config/fish/completions/{{NAME}}.fish.
# The answer's lines are already in fish's "name<TAB>description" form. fish
# decides by itself where a space follows, so the no-space bit is not used.

function __{{FUNC}}_complete
    set -l before (commandline -opc)
    set -e before[1]
    set -l current (commandline -ct)
    set -l out ({{NAME}} {{REQUEST}} $before "$current" 2>/dev/null)
    or return

    set -l last $out[-1]
    string match -qr '^:[0-9]+$' -- "$last"
    or return
    set -l directive (string sub -s 2 -- $last)
    set -e out[-1]
    test (math "bitand($directive, 1)") -eq 0
    or return

    set -l found 0
    for line in $out
        if test -n "$line"
            printf '%s\n' $line
            set found 1
        end
    end
    if test $found -eq 0; and test (math "bitand($directive, 4)") -eq 0
        __fish_complete_path "$current"
    end
end

# -f: file names only when the answer asks for them; -k: the answer's order.
complete -c {{NAME}} -e
complete -c {{NAME}} -f -k -a '(__{{FUNC}}_complete)'
)FISH";

constexpr std::string_view kPowerShell = R"PS(# PowerShell completion for {{NAME}}
#
# Load it into the current session with
#     {{NAME}} completion powershell | Out-String | Invoke-Expression
# and add the output to $PROFILE to have it in every session.
# PowerShell puts no space after a completion, so the no-space bit needs
# nothing here, and it keeps the order given.

Register-ArgumentCompleter -Native -CommandName '{{NAME}}', '{{NAME}}.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # The words after the program's name that end before the cursor, then the
    # word under it.
    $words = @()
    foreach ($element in @($commandAst.CommandElements | Select-Object -Skip 1)) {
        if ($element.Extent.EndOffset -ge $cursorPosition) { break }
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $words += $element.Value
        } else {
            $words += $element.Extent.Text
        }
    }
    $words += $wordToComplete
    # Before 7.3, and in legacy mode, PowerShell drops empty arguments.
    if ($wordToComplete -eq '' -and
        ($PSVersionTable.PSVersion -lt [version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $words[-1] = '""'
    }

    $out = @(& '{{NAME}}' '{{REQUEST}}' @words 2>$null)
    if ($out.Count -eq 0 -or $out[-1] -notmatch '^:(\d+)$') { return }
    $directive = [int]$Matches[1]
    if ($directive -band 1) { return }

    $candidates = @($out | Select-Object -SkipLast 1 | Where-Object { $_ -ne '' })
    if ($candidates.Count -eq 0) {
        # With no result PowerShell offers file names; when those are not
        # wanted, hand back the word as typed.
        if (($directive -band 4) -and $wordToComplete -ne '') {
            [System.Management.Automation.CompletionResult]::new(
                $wordToComplete, $wordToComplete, 'ParameterValue', $wordToComplete)
        }
        return
    }
    foreach ($candidate in $candidates) {
        $name, $description = $candidate -split "`t", 2
        if (-not $description) { $description = $name }
        $text = $name
        if ($text -match '[\s''"`$;,|&(){}@<>#]') { $text = "'" + ($text -replace "'", "''") + "'" }
        [System.Management.Automation.CompletionResult]::new($text, $name, 'ParameterValue', $description)
    }
}
)PS";

void ReplaceAll(std::string& text, std::string_view mark, std::string_view with) {
  for (size_t pos = text.find(mark); pos != std::string::npos;
       pos = text.find(mark, pos + with.size())) {
    text.replace(pos, mark.size(), with);
  }
}

// The name with every character other than a letter, digit or "_" as "_".
std::string FunctionName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) c = '_';
  }
  return out;
}

}  // namespace

std::string CompletionScript(const std::string& shell, const std::string& name, bool descriptions) {
  std::string_view tmpl = shell == "bash"   ? kBash
                          : shell == "zsh"  ? kZsh
                          : shell == "fish" ? kFish
                                            : kPowerShell;
  std::string out(tmpl);
  ReplaceAll(out, "{{REQUEST}}", descriptions ? "__complete" : "__completeNoDesc");
  ReplaceAll(out, "{{FUNC}}", FunctionName(name));
  ReplaceAll(out, "{{NAME}}", name);
  return out;
}

}  // namespace qf::cli
