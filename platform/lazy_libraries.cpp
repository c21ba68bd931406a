// libcurl, libzip, libmspack and libcrypto are loaded when the program first calls one of their
// functions, not when it starts: together with the libraries they bring (OpenSSL, GnuTLS, Kerberos,
// LDAP,
// ...) they cost about 10 ms of dynamic linking before the window could be shown, which a
// window that only shows its state does not need.
//
// Each function the platform layer calls is defined here under its own name and forwards to the
// library's, looked up once. The library is opened with dlopen by the SONAME it was built
// against. When it cannot be loaded, every call returns that function's failure value (an
// error code, a null handle, -1) and the reason goes to the log once, so a missing library
// ends in the callers' ordinary error paths instead of a crash.
//
// The platform layer calls these functions only, so only these are here; a new call into one
// of the libraries needs its line below (the linker names the missing symbol).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <mspack.h>
#include <openssl/evp.h>
#include <zip.h>

#include <dlfcn.h>

#include <QtGlobal>

#include <cstdarg>
#include <iterator>
#include <mutex>

namespace {

enum TLibrary { kCurl, kZip, kMspack, kCrypto };

constexpr const char* kSonames[] = {QV_CURL_SONAME, QV_ZIP_SONAME, QV_MSPACK_SONAME,
                                    QV_CRYPTO_SONAME};

void* LibraryHandle(TLibrary library) {
  static std::once_flag once[std::size(kSonames)];
  static void* handles[std::size(kSonames)] = {};
  std::call_once(once[library], [library] {
    handles[library] = dlopen(kSonames[library], RTLD_NOW | RTLD_LOCAL);
    if (!handles[library]) qWarning("cannot load %s: %s", kSonames[library], dlerror());
  });
  return handles[library];
}

void* Symbol(TLibrary library, const char* name) {
  void* handle = LibraryHandle(library);
  return handle ? dlsym(handle, name) : nullptr;
}

const char kNotLoaded[] = "the library is not available";

}  // namespace

// Defines NAME(PARAMS) to call the library's NAME(ARGS), or return FAIL when it cannot be
// loaded.
#define QV_VOID
// A type cannot be parenthesised, so RET and PARAMS stand bare.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QV_LAZY(LIBRARY, FAIL, RET, NAME, PARAMS, ARGS)                           \
  extern "C" RET NAME PARAMS {                                                    \
    using Function = RET(*) PARAMS;                                               \
    static const Function f = reinterpret_cast<Function>(Symbol(LIBRARY, #NAME)); \
    if (!f) return FAIL;                                                          \
    return f ARGS;                                                                \
  }
// NOLINTEND(bugprone-macro-parentheses)

QV_LAZY(kCurl, QV_VOID, void, curl_easy_cleanup, (CURL * a0), (a0))
QV_LAZY(kCurl, nullptr, CURL*, curl_easy_init, (), ())
QV_LAZY(kCurl, CURLE_FAILED_INIT, CURLcode, curl_easy_pause, (CURL * a0, int a1), (a0, a1))
QV_LAZY(kCurl, QV_VOID, void, curl_easy_reset, (CURL * a0), (a0))
QV_LAZY(kCurl, kNotLoaded, const char*, curl_easy_strerror, (CURLcode a0), (a0))
QV_LAZY(kCurl, QV_VOID, void, curl_free, (void* a0), (a0))
QV_LAZY(kCurl, CURLE_FAILED_INIT, CURLcode, curl_global_init, (long a0), (a0))
QV_LAZY(kCurl, CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_add_handle, (CURLM * a0, CURL* a1),
        (a0, a1))
QV_LAZY(kCurl, CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_cleanup, (CURLM * a0), (a0))
QV_LAZY(kCurl, nullptr, CURLMsg*, curl_multi_info_read, (CURLM * a0, int* a1), (a0, a1))
QV_LAZY(kCurl, nullptr, CURLM*, curl_multi_init, (), ())
QV_LAZY(kCurl, CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_perform, (CURLM * a0, int* a1), (a0, a1))
QV_LAZY(kCurl, CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_poll,
        (CURLM * a0, struct curl_waitfd a1[], unsigned int a2, int a3, int* a4),
        (a0, a1, a2, a3, a4))
QV_LAZY(kCurl, CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_remove_handle, (CURLM * a0, CURL* a1),
        (a0, a1))
QV_LAZY(kCurl, CURLSHE_NOT_BUILT_IN, CURLSHcode, curl_share_cleanup, (CURLSH * a0), (a0))
QV_LAZY(kCurl, nullptr, CURLSH*, curl_share_init, (), ())
QV_LAZY(kCurl, nullptr, struct curl_slist*, curl_slist_append,
        (struct curl_slist * a0, const char* a1), (a0, a1))
QV_LAZY(kCurl, QV_VOID, void, curl_slist_free_all, (struct curl_slist * a0), (a0))
QV_LAZY(kCurl, nullptr, CURLU*, curl_url, (), ())
QV_LAZY(kCurl, QV_VOID, void, curl_url_cleanup, (CURLU * a0), (a0))
QV_LAZY(kCurl, CURLUE_OUT_OF_MEMORY, CURLUcode, curl_url_get,
        (CURLU * a0, CURLUPart a1, char** a2, unsigned int a3), (a0, a1, a2, a3))
QV_LAZY(kCurl, CURLUE_OUT_OF_MEMORY, CURLUcode, curl_url_set,
        (CURLU * a0, CURLUPart a1, const char* a2, unsigned int a3), (a0, a1, a2, a3))

QV_LAZY(kZip, -1, int, zip_close, (zip_t * a0), (a0))
QV_LAZY(kZip, QV_VOID, void, zip_discard, (zip_t * a0), (a0))
QV_LAZY(kZip, -1, int, zip_error_code_system, (const zip_error_t* a0), (a0))
QV_LAZY(kZip, -1, int, zip_error_code_zip, (const zip_error_t* a0), (a0))
QV_LAZY(kZip, QV_VOID, void, zip_error_fini, (zip_error_t * a0), (a0))
QV_LAZY(kZip, QV_VOID, void, zip_error_init, (zip_error_t * a0), (a0))
QV_LAZY(kZip, QV_VOID, void, zip_error_init_with_code, (zip_error_t * a0, int a1), (a0, a1))
QV_LAZY(kZip, QV_VOID, void, zip_error_set, (zip_error_t * a0, int a1, int a2), (a0, a1, a2))
QV_LAZY(kZip, kNotLoaded, const char*, zip_error_strerror, (zip_error_t * a0), (a0))
QV_LAZY(kZip, -1, int, zip_error_system_type, (const zip_error_t* a0), (a0))
QV_LAZY(kZip, -1, zip_int64_t, zip_error_to_data,
        (const zip_error_t* a0, void* a1, zip_uint64_t a2), (a0, a1, a2))
QV_LAZY(kZip, -1, int, zip_fclose, (zip_file_t * a0), (a0))
QV_LAZY(kZip, -1, zip_int64_t, zip_file_add,
        (zip_t * a0, const char* a1, zip_source_t* a2, zip_flags_t a3), (a0, a1, a2, a3))
QV_LAZY(kZip, nullptr, zip_error_t*, zip_file_get_error, (zip_file_t * a0), (a0))
QV_LAZY(kZip, nullptr, zip_file_t*, zip_fopen_index, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2),
        (a0, a1, a2))
QV_LAZY(kZip, -1, zip_int64_t, zip_fread, (zip_file_t * a0, void* a1, zip_uint64_t a2),
        (a0, a1, a2))
QV_LAZY(kZip, nullptr, zip_error_t*, zip_get_error, (zip_t * a0), (a0))
QV_LAZY(kZip, -1, zip_int64_t, zip_get_num_entries, (zip_t * a0, zip_flags_t a1), (a0, a1))
QV_LAZY(kZip, nullptr, zip_t*, zip_open, (const char* a0, int a1, int* a2), (a0, a1, a2))
QV_LAZY(kZip, nullptr, zip_t*, zip_open_from_source, (zip_source_t * a0, int a1, zip_error_t* a2),
        (a0, a1, a2))
QV_LAZY(kZip, nullptr, zip_source_t*, zip_source_file,
        (zip_t * a0, const char* a1, zip_uint64_t a2, zip_int64_t a3), (a0, a1, a2, a3))
QV_LAZY(kZip, QV_VOID, void, zip_source_free, (zip_source_t * a0), (a0))
QV_LAZY(kZip, nullptr, zip_source_t*, zip_source_function_create,
        (zip_source_callback a0, void* a1, zip_error_t* a2), (a0, a1, a2))
QV_LAZY(kZip, -1, zip_int64_t, zip_source_seek_compute_offset,
        (zip_uint64_t a0, zip_uint64_t a1, void* a2, zip_uint64_t a3, zip_error_t* a4),
        (a0, a1, a2, a3, a4))
QV_LAZY(kZip, -1, int, zip_stat_index,
        (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, zip_stat_t* a3), (a0, a1, a2, a3))
QV_LAZY(kZip, QV_VOID, void, zip_stat_init, (zip_stat_t * a0), (a0))
QV_LAZY(kZip, kNotLoaded, const char*, zip_strerror, (zip_t * a0), (a0))

// mspack_sys_selftest() is a macro over this one.
QV_LAZY(kMspack, MSPACK_ERR_OPEN, int, mspack_sys_selftest_internal, (int a0), (a0))
QV_LAZY(kMspack, nullptr, struct mscab_decompressor*, mspack_create_cab_decompressor,
        (struct mspack_system * a0), (a0))
QV_LAZY(kMspack, nullptr, struct msszdd_decompressor*, mspack_create_szdd_decompressor,
        (struct mspack_system * a0), (a0))
QV_LAZY(kMspack, QV_VOID, void, mspack_destroy_cab_decompressor, (struct mscab_decompressor * a0),
        (a0))
QV_LAZY(kMspack, QV_VOID, void, mspack_destroy_szdd_decompressor, (struct msszdd_decompressor * a0),
        (a0))
// SHA-256 only; libcurl brings the same library, so after the first transfer it costs nothing.
QV_LAZY(kCrypto, nullptr, EVP_MD*, EVP_MD_fetch,
        (OSSL_LIB_CTX * a0, const char* a1, const char* a2), (a0, a1, a2))
QV_LAZY(kCrypto, nullptr, EVP_MD_CTX*, EVP_MD_CTX_new, (), ())
QV_LAZY(kCrypto, QV_VOID, void, EVP_MD_CTX_free, (EVP_MD_CTX * a0), (a0))
QV_LAZY(kCrypto, 0, int, EVP_DigestInit_ex2,
        (EVP_MD_CTX * a0, const EVP_MD* a1, const OSSL_PARAM* a2), (a0, a1, a2))
QV_LAZY(kCrypto, 0, int, EVP_DigestUpdate, (EVP_MD_CTX * a0, const void* a1, size_t a2),
        (a0, a1, a2))
QV_LAZY(kCrypto, 0, int, EVP_DigestFinal_ex, (EVP_MD_CTX * a0, unsigned char* a1, unsigned int* a2),
        (a0, a1, a2))
// The functions with variable arguments take one argument whose type the option's number
// tells, by libcurl's own numbering (CURLOPTTYPE_*).
namespace {
template <typename Option, typename Function>
CURLcode ForwardOption(Function f, void* handle, Option option, va_list ap) {
  const int kind = static_cast<int>(option) / 10000 * 10000;
  if (kind == CURLOPTTYPE_LONG) return static_cast<CURLcode>(f(handle, option, va_arg(ap, long)));
  if (kind == CURLOPTTYPE_OFF_T)
    return static_cast<CURLcode>(f(handle, option, va_arg(ap, curl_off_t)));
  return static_cast<CURLcode>(f(handle, option, va_arg(ap, void*)));
}
}  // namespace

extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  using Function = CURLcode (*)(void*, CURLoption, ...);
  static const Function f = reinterpret_cast<Function>(Symbol(kCurl, "curl_easy_setopt"));
  if (!f) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  const CURLcode r = ForwardOption(f, curl, option, ap);
  va_end(ap);
  return r;
}

extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  using Function = CURLcode (*)(CURL*, CURLINFO, ...);
  static const Function f = reinterpret_cast<Function>(Symbol(kCurl, "curl_easy_getinfo"));
  if (!f) return CURLE_FAILED_INIT;
  // Every kind of information is returned through a pointer.
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return f(curl, info, out);
}

extern "C" CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  using Function = CURLSHcode (*)(CURLSH*, CURLSHoption, ...);
  static const Function f = reinterpret_cast<Function>(Symbol(kCurl, "curl_share_setopt"));
  if (!f) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode r;
  // The branches read the argument as different types.
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)  // NOLINT(bugprone-branch-clone)
    r = f(share, option, va_arg(ap, int));
  else
    r = f(share, option, va_arg(ap, void*));
  va_end(ap);
  return r;
}

// libzip's bitmap of source commands needs no library: bit n stands for command n.
extern "C" zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t command, ...) {
  zip_int64_t bitmap = ZIP_SOURCE_MAKE_COMMAND_BITMASK(command);
  va_list ap;
  va_start(ap, command);
  for (int c = va_arg(ap, int); c >= 0; c = va_arg(ap, int))
    bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(c);
  va_end(ap);
  return bitmap;
}
