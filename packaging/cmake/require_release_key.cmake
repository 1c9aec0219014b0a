# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS): a client without a
# release key installs whatever the gateway's answer names.
# The tests pack their throwaway client with KESTREL_ALLOW_UNSIGNED_UPDATES=1
# in the environment.
if(NOT CPACK_KESTREL_RELEASE_PUBLIC_KEYS AND NOT CPACK_KESTREL_ALLOW_UNSIGNED_UPDATES
   AND NOT "$ENV{KESTREL_ALLOW_UNSIGNED_UPDATES}" STREQUAL "1")
  message(FATAL_ERROR "This client has no release key (KESTREL_RELEASE_PUBLIC_KEYS): it would install unsigned "
                      "updates. Configure a key, or -DKESTREL_ALLOW_UNSIGNED_UPDATES=ON to pack it anyway.")
endif()
