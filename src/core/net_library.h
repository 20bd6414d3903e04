#pragma once

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/failure.h"

namespace quorvane::core {

// The network's libraries, libcurl and the OpenSSL it is built on, reached through these pointers.
// They are loaded by the first request rather than when the program starts: with the forty
// libraries they pull in, loading them costs a command more than all the rest of its start-up, and
// most commands (and a search answered from the cache) never send anything.
struct NetLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_strerror) url_strerror;

  decltype(&::BIO_new_file) bio_new_file;
  decltype(&::BIO_free) bio_free;
  decltype(&::ERR_clear_error) err_clear_error;
  decltype(&::ERR_get_error) err_get_error;
  decltype(&::PEM_read_bio_X509) pem_read_bio_x509;
  decltype(&::X509_free) x509_free;
  decltype(&::X509_STORE_new) x509_store_new;
  decltype(&::X509_STORE_free) x509_store_free;
  decltype(&::X509_STORE_up_ref) x509_store_up_ref;
  decltype(&::X509_STORE_set_flags) x509_store_set_flags;
  decltype(&::X509_STORE_add_cert) x509_store_add_cert;
  decltype(&::X509_STORE_add_lookup) x509_store_add_lookup;
  decltype(&::X509_LOOKUP_hash_dir) x509_lookup_hash_dir;
  decltype(&::X509_LOOKUP_ctrl) x509_lookup_ctrl;
  decltype(&::SSL_CTX_set_cert_store) ssl_ctx_set_cert_store;
};

// The libraries, loaded and initialised once, by whichever thread asks first; null when they cannot
// be loaded, and then `net_library_problem` says why.
const NetLibrary* net_library();
const std::string& net_library_problem();

// Whether the libraries have been loaded (or tried), so that what they map is already in this
// process's address space. Never loads them.
bool net_library_mapped();
// Whether the loader's words say a library is there but could not be mapped: the address space ran
// out, and installing it again would not help.
bool is_mapping_failure(std::string_view problem);
// What a request says while the libraries cannot be loaded: this machine's memory, or the loader's
// words.
FailureKind net_library_failure();

// Whether a request found the libraries unloadable; false until one has tried. Never loads them,
// so a command that sent nothing can ask it for free.
bool net_library_failed();
// The run error of a command that had to send without them, from what the loader said and the limit
// on address space as limit_note gives it: this machine's memory when the libraries could not be
// mapped, else what to install. Sources are not at fault then, so none may be blamed or rested for it.
Error net_library_error(std::string_view problem, std::string_view limit);
// The same for this run.
Error net_library_error();

}  // namespace quorvane::core
