# Lays out and packs the Windows zip: one folder NAME holding quillforge.exe,
# LICENSE.txt, README.txt (both with Windows line ends) and quillforge.ps1,
# the PowerShell completion script with a few lines in front that make it ask
# the quillforge.exe beside it first (the script the program writes asks the
# one on PATH).
#   cmake -DPROGRAM=quillforge.exe -DLICENSE=LICENSE -DREADME=README.txt -DPS1=quillforge.ps1
#         -DSTAGE=dir -DNAME=quillforge-1.0.0-windows-x64 -DOUTPUT=x.zip -P windows_zip.cmake
set(folder "${STAGE}/${NAME}")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${PROGRAM}" "${folder}/quillforge.exe")

function(write_crlf from to)
  file(READ "${from}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${to}" "${text}")
endfunction()
write_crlf("${LICENSE}" "${folder}/LICENSE.txt")
write_crlf("${README}" "${folder}/README.txt")

file(READ "${PS1}" script)
set(call "& 'quillforge' '__complete'")
string(FIND "${script}" "${call}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PS1} no longer calls ${call}: the zip's script cannot be adjusted")
endif()
string(REPLACE "${call}" "& $global:QuillforgeProgram '__complete'" script "${script}")
set(lead [=[# The quillforge.exe beside this script, when there is one, answers the
# completion requests; otherwise quillforge from PATH. (Dot-sourced, as in
# . "$env:LOCALAPPDATA\Programs\quillforge\quillforge.ps1", the script knows
# its folder; piped into Invoke-Expression it does not.)
$global:QuillforgeProgram = 'quillforge'
if ($PSScriptRoot -and (Test-Path -LiteralPath (Join-Path $PSScriptRoot 'quillforge.exe') -PathType Leaf)) {
    $global:QuillforgeProgram = Join-Path $PSScriptRoot 'quillforge.exe'
}

]=])
file(WRITE "${folder}/quillforge.ps1" "${lead}${script}")

file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip "${NAME}"
                WORKING_DIRECTORY "${STAGE}" COMMAND_ERROR_IS_FATAL ANY)
