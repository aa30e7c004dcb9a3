# Installing the program (cmake --install, with any prefix and DESTDIR) and
# packaging it (cpack: a Debian package and a .tar.gz of the same tree).
#
#   bin/quillforge
#   share/bash-completion/completions/quillforge
#   share/zsh/site-functions/_quillforge        (prefix /usr: share/zsh/vendor-completions)
#   share/fish/vendor_completions.d/quillforge.fish   (prefix /usr/local: /etc/fish/completions)
#   share/man/man1/quillforge.1.gz, quillforge-<command>.1.gz, ...
#   share/doc/quillforge/README.md, LICENSE
#
# The zsh and fish scripts go where each shell looks for the prefix in use,
# decided when installing (cmake --install --prefix may change it): Debian's
# zsh reads /usr/local/share/zsh/site-functions and, for the distribution's
# packages, /usr/share/zsh/vendor-completions; Debian's fish reads
# <prefix>/share/fish/vendor_completions.d only for /usr, ~/.local and the
# folders of XDG_DATA_DIRS, and /etc/fish/completions, the machine's own,
# where a /usr/local install puts its script.
#
# The Debian package holds /usr/share/doc/quillforge/copyright (the licence
# in Debian's machine-readable form), changelog.gz and its lintian overrides
# in the place of LICENSE: those are the "debian" component, the licence the "licence"
# component, and the package generators take one or the other
# (packaging/cpack_options.cmake.in).
#
# The completion scripts come from the built program and the manual pages
# from tools/manpages, both run at build time; neither can run when the
# program is cross-built, so a cross-built tree installs the program alone.
# The sandbox is the "sandbox" component, installed only when asked for
# (cmake --install build --component sandbox); test programs never are.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS quillforge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the packages', cmake --install --strip) also drops the
# compilers' and linker's version notes (.comment), as Debian's own packages
# do.
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillforge\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()
  ")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)

find_program(QUILLFORGE_GZIP gzip REQUIRED)
set(QUILLFORGE_PACKAGE_MAINTAINER "quillforge developers <packages@quillforge.io>" CACHE STRING
    "The Maintainer field of the Debian package and its changelog's signer: a name and <address>")
if(QUILLFORGE_PACKAGE_MAINTAINER STREQUAL "quillforge developers")
  # The default of earlier trees, which had no address, in a kept build folder.
  set_property(CACHE QUILLFORGE_PACKAGE_MAINTAINER PROPERTY VALUE "quillforge developers <packages@quillforge.io>")
endif()
if(NOT QUILLFORGE_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "QUILLFORGE_PACKAGE_MAINTAINER must be \"Name <address>\", "
                      "not \"${QUILLFORGE_PACKAGE_MAINTAINER}\"")
endif()
# The Debian copyright file: the licence's text from LICENSE, each line
# indented, empty lines as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE qf_licence_lines)
set(qf_licence_text "")
set(qf_in_text OFF)
foreach(line IN LISTS qf_licence_lines)
  if(line MATCHES "^Permission ")
    set(qf_in_text ON)
  endif()
  if(qf_in_text)
    if(line STREQUAL "")
      string(APPEND qf_licence_text " .\n")
    else()
      string(APPEND qf_licence_text " ${line}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" qf_licence_text "${qf_licence_text}")
set(qf_debian ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${qf_debian}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
# The changelog's one entry: this version, dated when the build was
# configured (SOURCE_DATE_EPOCH, when set, gives the date instead).
string(TIMESTAMP qf_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
# The package is the project's own (a native package: its version has no
# Debian revision), so its changelog is changelog.gz, not changelog.Debian.gz.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${qf_debian}/changelog @ONLY)
execute_process(COMMAND ${CMAKE_COMMAND} -DGZIP=${QUILLFORGE_GZIP} -DFILES=${qf_debian}/changelog
                        -P ${PROJECT_SOURCE_DIR}/cmake/gzip_files.cmake COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${qf_debian}/copyright ${qf_debian}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME}
        COMPONENT debian EXCLUDE_FROM_ALL)

if(NOT CMAKE_CROSSCOMPILING)
  # Completion scripts, from the program itself.
  set(qf_completions ${PROJECT_BINARY_DIR}/completions)
  set(qf_completion_files)
  foreach(pair "bash;quillforge.bash" "zsh;_quillforge" "fish;quillforge.fish"
               "powershell;quillforge.ps1")
    list(GET pair 0 shell)
    list(GET pair 1 file)
    add_custom_command(
      OUTPUT ${qf_completions}/${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${qf_completions}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:quillforge> -DSHELL_NAME=${shell}
              -DOUTPUT=${qf_completions}/${file} -P ${PROJECT_SOURCE_DIR}/cmake/write_completion.cmake
      DEPENDS quillforge ${PROJECT_SOURCE_DIR}/cmake/write_completion.cmake
      COMMENT "Writing the ${shell} completion script"
      VERBATIM)
    list(APPEND qf_completion_files ${qf_completions}/${file})
  endforeach()
  add_custom_target(completion-scripts ALL DEPENDS ${qf_completion_files})
  install(FILES ${qf_completions}/quillforge.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillforge)
  # Where zsh and fish look, for the prefix of this install (see the top).
  install(CODE "
    string(REGEX REPLACE \"/+$\" \"\" qf_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(qf_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/site-functions\")
    set(qf_fish_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d\")
    if(qf_prefix STREQUAL \"/usr\")
      set(qf_zsh_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions\")
    elseif(qf_prefix STREQUAL \"/usr/local\")
      set(qf_fish_dir /etc/fish/completions)
    endif()
    file(INSTALL DESTINATION \"\${qf_zsh_dir}\" TYPE FILE FILES \"${qf_completions}/_quillforge\")
    file(INSTALL DESTINATION \"\${qf_fish_dir}\" TYPE FILE FILES \"${qf_completions}/quillforge.fish\")
  ")

  # Manual pages, from the command tree and its help texts.
  add_executable(quillforge-manpages tools/manpages/main.cc src/updater/seam.cc src/base/limits_seam.cc)
  target_link_libraries(quillforge-manpages PRIVATE quillforge_core)
  set(qf_man1 ${PROJECT_BINARY_DIR}/man/man1)
  # Installed compressed (page.1.gz), as man reads them and Debian wants
  # them; the plain pages stay beside them for the tests.
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/pages.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${qf_man1}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qf_man1}
    COMMAND quillforge-manpages ${qf_man1}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${QUILLFORGE_GZIP} -DDIR=${qf_man1} -DPATTERN=*.1
            -P ${PROJECT_SOURCE_DIR}/cmake/gzip_files.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/man/pages.stamp
    DEPENDS quillforge-manpages ${PROJECT_SOURCE_DIR}/cmake/gzip_files.cmake
    COMMENT "Writing the manual pages"
    VERBATIM)
  add_custom_target(manpages ALL DEPENDS ${PROJECT_BINARY_DIR}/man/pages.stamp)
  install(DIRECTORY ${qf_man1} DESTINATION ${CMAKE_INSTALL_MANDIR} FILES_MATCHING PATTERN "*.1.gz")

  # The Windows zip (cmake/windows_zip.cmake): a folder
  # quillforge-<version>-windows-x64 holding quillforge.exe as built by the
  # Windows preset (given in QUILLFORGE_WINDOWS_PROGRAM), LICENSE.txt, the
  # Windows users' README.txt (packaging/windows) and the PowerShell
  # completion script. The Windows build cannot run its own program, so the
  # script comes from this build: the command tree is the same on both
  # platforms. Built on request only: cmake --build <dir> --target windows-zip.
  if(QUILLFORGE_WINDOWS_PROGRAM)
    set(qf_zip_name ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_BINARY_DIR}/windows/README.txt
                   @ONLY)
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/${qf_zip_name}.zip
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=${QUILLFORGE_WINDOWS_PROGRAM} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
              -DREADME=${PROJECT_BINARY_DIR}/windows/README.txt -DPS1=${qf_completions}/quillforge.ps1
              -DSTAGE=${PROJECT_BINARY_DIR}/windows-zip -DNAME=${qf_zip_name}
              -DOUTPUT=${PROJECT_BINARY_DIR}/${qf_zip_name}.zip -P ${PROJECT_SOURCE_DIR}/cmake/windows_zip.cmake
      DEPENDS ${QUILLFORGE_WINDOWS_PROGRAM} ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/windows/README.txt
              ${qf_completions}/quillforge.ps1 ${PROJECT_SOURCE_DIR}/cmake/windows_zip.cmake
      COMMENT "Packing ${qf_zip_name}.zip"
      VERBATIM)
    add_custom_target(windows-zip DEPENDS ${PROJECT_BINARY_DIR}/${qf_zip_name}.zip)
  endif()
endif()

if(TARGET quillforge-sandbox)
  install(TARGETS quillforge-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT sandbox EXCLUDE_FROM_ALL)
endif()

# Packages: cpack --config <build>/CPackConfig.cmake (scripts/release).
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quillforge developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client for a social-media scheduling service")
set(CPACK_PACKAGE_DESCRIPTION
    "quillforge works with a social-media scheduling service from the command line:\n"
    "it lists, creates, schedules, updates and deletes posts, manages media, reads\n"
    "social accounts, post results and analytics, and prints the answers as\n"
    "tables, as JSON or raw. It keeps its API key in a configuration file and\n"
    "completes its commands in bash, zsh and fish.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-linux-x64)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLFORGE_PACKAGE_MAINTAINER}")
# The C library from the program's own links; libcurl is opened at run time
# (libcurl.so.4, 7.83.0 or newer: src/platform/http_curl.cc), which
# dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.83.0)")
# Without the CA certificates every https request fails (apt-get install
# --no-install-recommends leaves them out only when asked).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
# Which components each package holds, and the Debian package installed as
# for prefix /usr (its completion folders follow from that).
set(CPACK_QF_BUILD_DIR ${PROJECT_BINARY_DIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack_options.cmake.in
               ${PROJECT_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_options.cmake)
include(CPack)
