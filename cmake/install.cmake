# Installing the program (cmake --install, with any prefix and DESTDIR) and
# packaging it (cpack: a Debian package and a .tar.gz of the same tree).
#
#   bin/quillforge
#   share/bash-completion/completions/quillforge
#   share/zsh/vendor-completions/_quillforge
#   share/fish/vendor_completions.d/quillforge.fish
#   share/man/man1/quillforge.1, quillforge-<command>.1, ...
#   share/doc/quillforge/README.md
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
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The licence text, once the tree has one.
foreach(licence LICENSE LICENSE.md LICENSE.txt COPYING)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${licence})
    install(FILES ${PROJECT_SOURCE_DIR}/${licence} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endforeach()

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
  install(FILES ${qf_completions}/_quillforge
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${qf_completions}/quillforge.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

  # Manual pages, from the command tree and its help texts.
  add_executable(quillforge-manpages tools/manpages/main.cc src/updater/seam.cc src/base/limits_seam.cc)
  target_link_libraries(quillforge-manpages PRIVATE quillforge_core)
  set(qf_man1 ${PROJECT_BINARY_DIR}/man/man1)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/pages.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${qf_man1}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qf_man1}
    COMMAND quillforge-manpages ${qf_man1}
    COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/man/pages.stamp
    DEPENDS quillforge-manpages
    COMMENT "Writing the manual pages"
    VERBATIM)
  add_custom_target(manpages ALL DEPENDS ${PROJECT_BINARY_DIR}/man/pages.stamp)
  install(DIRECTORY ${qf_man1} DESTINATION ${CMAKE_INSTALL_MANDIR} FILES_MATCHING PATTERN "*.1")

  # The Windows zip: quillforge.exe as built by the Windows preset (given in
  # QUILLFORGE_WINDOWS_PROGRAM), the README and the PowerShell completion
  # script. The Windows build cannot run its own program, so the script comes
  # from this build: the command tree is the same on both platforms.
  # Built on request only: cmake --build <dir> --target windows-zip.
  if(QUILLFORGE_WINDOWS_PROGRAM)
    set(qf_zip_name ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x64)
    set(qf_zip_stage ${PROJECT_BINARY_DIR}/windows-zip)
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/${qf_zip_name}.zip
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${qf_zip_stage}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${qf_zip_stage}
      COMMAND ${CMAKE_COMMAND} -E copy ${QUILLFORGE_WINDOWS_PROGRAM} ${qf_zip_stage}/quillforge.exe
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${qf_zip_stage}/README.md
      COMMAND ${CMAKE_COMMAND} -E copy ${qf_completions}/quillforge.ps1 ${qf_zip_stage}/quillforge.ps1
      COMMAND ${CMAKE_COMMAND} -E rm -f ${PROJECT_BINARY_DIR}/${qf_zip_name}.zip
      COMMAND ${CMAKE_COMMAND} -E chdir ${qf_zip_stage} ${CMAKE_COMMAND} -E tar cf
              ${PROJECT_BINARY_DIR}/${qf_zip_name}.zip --format=zip quillforge.exe README.md quillforge.ps1
      DEPENDS ${QUILLFORGE_WINDOWS_PROGRAM} ${PROJECT_SOURCE_DIR}/README.md
              ${qf_completions}/quillforge.ps1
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
set(QUILLFORGE_PACKAGE_MAINTAINER "quillforge developers" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLFORGE_PACKAGE_MAINTAINER}")
# The C library from the program's own links; libcurl is opened at run time
# (libcurl.so.4, 7.83.0 or newer: src/platform/http_curl.cc), which
# dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.83.0)")
include(CPack)
