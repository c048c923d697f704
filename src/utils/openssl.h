// Owning handles for OpenSSL objects: a unique_ptr whose deleter is the object's
// own free function, so that every early return frees what was made.
//
//   utils::ossl::BIOPtr bio(BIO_new(BIO_s_mem()));
//   if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace utils::ossl {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};

// An owning handle of T freed with Free.
template <class T, auto Free>
using Ptr = std::unique_ptr<T, Deleter<Free>>;

using BIOPtr = Ptr<BIO, BIO_free_all>;
using X509Ptr = Ptr<X509, X509_free>;
using X509StorePtr = Ptr<X509_STORE, X509_STORE_free>;
using EVPKeyPtr = Ptr<EVP_PKEY, EVP_PKEY_free>;
using MDCtxPtr = Ptr<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtxPtr = Ptr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using SSLCtxPtr = Ptr<SSL_CTX, SSL_CTX_free>;
using SSLPtr = Ptr<SSL, SSL_free>;
using GeneralNamesPtr = Ptr<GENERAL_NAMES, GENERAL_NAMES_free>;
using AuthorityInfoAccessPtr = Ptr<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free>;

}  // namespace utils::ossl
