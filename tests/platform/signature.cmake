# The Windows signature test reads files signed at test time (openssl and
# osslsigncode on the build machine, before the test runs under wine).
if(CMAKE_CROSSCOMPILING AND TARGET platform_signature)
  add_test(NAME platform.signature_fixture
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/make_signed_fixture.sh
                   $<TARGET_FILE:platform_signature> ${CMAKE_BINARY_DIR}/bin/signature-fixture)
  set_tests_properties(platform.signature_fixture PROPERTIES FIXTURES_SETUP signed_files TIMEOUT 120)
  set_tests_properties(platform.platform_signature PROPERTIES FIXTURES_REQUIRED signed_files)
endif()
