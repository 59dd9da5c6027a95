# Run by CPack once it has written the .deb (CPACK_POST_BUILD_SCRIPTS).
# CPack's DEB generator has ldconfig called from a postinst and a postrm of
# its own when the package holds libraries in /usr/lib. A package with a
# postrm stays in dpkg's database after `apt remove` or `dpkg -r` (as "rc",
# waiting to be purged), though none of its files is left. Debian's own
# library packages use the trigger "activate-noawait ldconfig" instead, and so
# does this one: the package is unpacked, its two scripts are replaced by the
# trigger, and dpkg-deb builds it again with root as the owner of every file.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger)
  file(REMOVE_RECURSE ${tree})
  # umask 022: the modes come out as the package has them, whoever unpacks it.
  execute_process(COMMAND sh -c "umask 022 && dpkg-deb --raw-extract \"$1\" \"$2\"" sh ${deb} ${tree}
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
  message(STATUS "rawbmp: ${deb}: ldconfig by the trigger, no postinst or postrm")
endforeach()
