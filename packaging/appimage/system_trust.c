/* The web engine's network process of the AppImage loads this library first
 * (make_appdir.py adds it to the process's needed libraries), so the call
 * below takes the place of the bundled TLS library's own.
 *
 * The bundled library reads the system's certificates from the one file
 * compiled into the build machine's copy, which other distributions keep
 * elsewhere. AppRun finds this host's file, checks that only root or the
 * user can change it, and names it in SSL_CERT_FILE; a value the user set
 * is kept. An empty SSL_CERT_FILE (no usable file on this host) trusts no
 * certificate. Without SSL_CERT_FILE (the program started outside AppRun)
 * the library's own look-up runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

typedef struct gnutls_x509_trust_list_st *gnutls_x509_trust_list_t;
typedef int (*add_system_trust_fn)(gnutls_x509_trust_list_t, unsigned int, unsigned int);
typedef int (*add_trust_file_fn)(gnutls_x509_trust_list_t, const char *, const char *, int, unsigned int,
                                 unsigned int);

enum {
  kFormatPem = 1,            /* GNUTLS_X509_FMT_PEM */
  kErrorInternal = -59,      /* GNUTLS_E_INTERNAL_ERROR */
};
static const char kLibrary[] = "libgnutls.so.30";
static const char kVersion[] = "GNUTLS_3_4";

__attribute__((visibility("default"))) int gnutls_x509_trust_list_add_system_trust(
    gnutls_x509_trust_list_t list, unsigned int tl_flags, unsigned int tl_vflags) {
  const char *file = getenv("SSL_CERT_FILE");
  if (file != NULL && file[0] == '\0') return 0;
  /* The library is loaded already: its caller links it. */
  void *library = dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (library == NULL) return kErrorInternal;
  int result = kErrorInternal;
  if (file == NULL) {
    add_system_trust_fn own = (add_system_trust_fn)dlvsym(library, "gnutls_x509_trust_list_add_system_trust", kVersion);
    if (own != NULL && own != gnutls_x509_trust_list_add_system_trust) result = own(list, tl_flags, tl_vflags);
  } else {
    add_trust_file_fn add = (add_trust_file_fn)dlvsym(library, "gnutls_x509_trust_list_add_trust_file", kVersion);
    if (add != NULL) result = add(list, file, NULL, kFormatPem, tl_flags, tl_vflags);
  }
  dlclose(library);
  return result;
}
