# Product image signing keys.
#
# The bundle carries the public key that product images must be signed for,
# as Resources/resources/keys/product-signing.pem. A deployment names its own
# with KORVEL_PRODUCT_SIGNING_PUBKEY. Otherwise the build makes a development
# key pair once per build folder:
#   <build>/keys/product-signing-key.pem   private half (signs test and demo images; never committed)
#   <build>/keys/product-signing.pem       public half
set(KORVEL_PRODUCT_SIGNING_PUBKEY "" CACHE FILEPATH
    "Public key (PEM, RSA) that product images must be signed for; empty: the build's development key")

set(KORVEL_DEV_SIGNING_KEY ${CMAKE_BINARY_DIR}/keys/product-signing-key.pem)
set(KORVEL_DEV_SIGNING_PUBKEY ${CMAKE_BINARY_DIR}/keys/product-signing.pem)

find_program(KORVEL_OPENSSL_EXECUTABLE openssl REQUIRED)

if(NOT EXISTS ${KORVEL_DEV_SIGNING_KEY})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/keys)
  execute_process(
    COMMAND ${KORVEL_OPENSSL_EXECUTABLE} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072
            -out ${KORVEL_DEV_SIGNING_KEY}.new
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot make the development signing key: ${error}")
  endif()
  file(CHMOD ${KORVEL_DEV_SIGNING_KEY}.new PERMISSIONS OWNER_READ OWNER_WRITE)
  file(RENAME ${KORVEL_DEV_SIGNING_KEY}.new ${KORVEL_DEV_SIGNING_KEY})
  file(REMOVE ${KORVEL_DEV_SIGNING_PUBKEY})
endif()
if(NOT EXISTS ${KORVEL_DEV_SIGNING_PUBKEY})
  execute_process(
    COMMAND ${KORVEL_OPENSSL_EXECUTABLE} pkey -in ${KORVEL_DEV_SIGNING_KEY} -pubout -out ${KORVEL_DEV_SIGNING_PUBKEY}
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot derive the development public key: ${error}")
  endif()
endif()

if(KORVEL_PRODUCT_SIGNING_PUBKEY)
  set(KORVEL_BUNDLE_SIGNING_PUBKEY ${KORVEL_PRODUCT_SIGNING_PUBKEY})
else()
  set(KORVEL_BUNDLE_SIGNING_PUBKEY ${KORVEL_DEV_SIGNING_PUBKEY})
endif()
