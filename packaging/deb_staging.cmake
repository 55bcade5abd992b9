# Run by CPack on the files staged for the Debian package, before it packs them:
# the programs lose the compiler's notes, which nothing reads; the manual page and
# the changelog go gzipped, as Debian installs them; and the copyright file joins the
# documentation.
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(program recurra recurra-list)
  execute_process(COMMAND strip --remove-section=.comment "${root}/${CPACK_RECURRA_BINDIR}/${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND gzip -9nf "${root}/${CPACK_RECURRA_MANDIR}/man1/${program}.1"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(doc "${root}/${CPACK_RECURRA_DOCDIR}")
file(COPY "${CPACK_RECURRA_PACKAGING_DIR}/copyright" DESTINATION "${doc}")
file(COPY_FILE "${CPACK_RECURRA_PACKAGING_DIR}/changelog" "${doc}/changelog")
execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
# The one lintian tag that a statically linked program cannot avoid, explained.
file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
file(COPY_FILE "${CPACK_RECURRA_PACKAGING_DIR}/lintian-overrides"
     "${root}/share/lintian/overrides/recurra")
