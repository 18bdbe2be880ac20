/* The variables AppRun sets for the bundle's libraries, modules and trust
 * store. It keeps the value each had before as VANTAGLIDE_HOST_<name>, so
 * that whatever runs a host program (the bundle's bwrap, the program's
 * updater) can give that program the host's values back. Shared by C
 * (host_bwrap.c) and C++ (the program); AppRun's own list is checked
 * against it by a unit test. */
#ifndef VANTAGLIDE_BUNDLE_VARIABLES_H
#define VANTAGLIDE_BUNDLE_VARIABLES_H

#define VG_HOST_VALUE_PREFIX "VANTAGLIDE_HOST_"

#define VG_BUNDLE_VARIABLES                                                                       \
  "LD_LIBRARY_PATH", "GIO_MODULE_DIR", "GDK_PIXBUF_MODULE_FILE", "GSETTINGS_SCHEMA_DIR",         \
      "XDG_DATA_DIRS", "WEBKIT_INJECTED_BUNDLE_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",               \
      "GST_PLUGIN_PATH_1_0", "GST_REGISTRY_1_0", "GST_PLUGIN_SCANNER_1_0", "GTK_IM_MODULE_FILE", \
      "SSL_CERT_FILE", "SSL_CERT_DIR"

#endif
