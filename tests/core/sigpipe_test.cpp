// A peer that hangs up while a request body is still being written must give a failure value, not
// SIGPIPE: the program keeps SIGPIPE's default action, which would end it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

#include "core/agent.h"
#include "core/http.h"
#include "core/settings.h"
#include "support/env_changes.h"

namespace quorvane::core {
namespace {

using namespace std::chrono_literals;

// A self-signed certificate for 127.0.0.1 and its key.
struct SelfSigned {
  // A fresh P-256 key for each instance, used both as the certificate's public key and to sign it.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SelfSigned() {
    // The value 2 selects an X.509 v3 certificate, which the subject alternative name extension
    // needs.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago to an hour ahead, so small clock differences neither expire it nor
    // make it not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equals subject, so with its own signature the certificate can act as its own CA when
    // written to SSL_CERT_FILE.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  // Writes the certificate alone in PEM form, for use as the trusted CA file; the key stays in
  // memory.
  void write(const std::filesystem::path& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
};

// Accepts one connection, reads a little of the request, then half-closes and resets it while
// the client is still sending.
class HangingUpServer {
 public:
  // Port 0 lets the kernel pick a free loopback port, read back with getsockname. listen runs
  // before the thread starts, so a client can connect as soon as the constructor returns.
  explicit HangingUpServer(const SelfSigned* tls) : tls_(tls) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The serving thread is joined before the listener it accepts on is closed.
  ~HangingUpServer() {
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  // Accepts one connection and reads at most one buffer of the request. On the TLS path it
  // finishes the handshake first, so the client reaches the body. It then stops its own sending
  // and closes with the client's bytes unread, so further writes from the client fail.
  void serve() {
    int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    if (tls_ == nullptr) {
      (void)::recv(fd, buffer, sizeof buffer, 0);
    } else {
      SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate(ctx, tls_->cert);
      SSL_CTX_use_PrivateKey(ctx, tls_->key);
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) (void)SSL_read(ssl, buffer, sizeof buffer);
      SSL_free(ssl);
      SSL_CTX_free(ctx);
    }
    ::shutdown(fd, SHUT_WR);
    std::this_thread::sleep_for(50ms);
    ::close(fd);  // unread data: the close resets the connection
  }

  // Null for plain TCP. Otherwise it holds the certificate and key the server presents, owned by
  // the caller and read on the serving thread.
  const SelfSigned* tls_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class BrokenPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_network_env(env_);
    // The default action would end the whole test process if a write raised SIGPIPE, so a passing
    // test shows none was raised.
    previous_ = std::signal(SIGPIPE, SIG_DFL);
  }
  // Puts back the previous handler, including after the test that switches to SIG_IGN.
  void TearDown() override { std::signal(SIGPIPE, previous_); }

  SendOutcome post_large_body(const std::string& url) {
    FetchRequest request;
    request.agent = build_agent();
    request.method = Method::Post;
    request.url = url;
    request.timeout = 10s;
    // 32 << 20 is 32 MiB, far more than the socket buffers hold, so the client is still writing
    // when the server closes.
    request.body = std::string(32 << 20, 'x');
    return send_once(request);
  }

  testing::EnvChanges env_;
  void (*previous_)(int) = SIG_DFL;
};

// A control case: a raw socket does get EPIPE from this server, so a passing send_once test means
// the signal was kept from firing, not that the pipe never broke.
TEST_F(BrokenPipe, TheServerSetUpReallyBreaksThePipe) {
  // Without MSG_NOSIGNAL the same hang-up raises SIGPIPE: ignored here, seen as EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  HangingUpServer server(nullptr);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string chunk(1 << 16, 'x');
  int error = 0;
  // Up to 4096 chunks of 64 KiB, 256 MiB in all, stopping at the first EPIPE. Other errors are
  // recorded but do not end the loop.
  for (int i = 0; i < 4096 && error != EPIPE; ++i) {
    if (::send(fd, chunk.data(), chunk.size(), 0) < 0) error = errno;
  }
  ::close(fd);
  EXPECT_EQ(error, EPIPE);
}

// Over plain HTTP, send_once must return an Unreachable failure instead of the process dying.
TEST_F(BrokenPipe, PlainHttp) {
  HangingUpServer server(nullptr);
  SendOutcome got = post_large_body("http://127.0.0.1:" + std::to_string(server.port()) + "/upload");
  ASSERT_TRUE(got.is_failed()) << got;
  EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Unreachable);
}

TEST_F(BrokenPipe, Tls) {
  SelfSigned identity;
  // The process id in the name keeps parallel runs from sharing one file.
  const auto ca = std::filesystem::temp_directory_path() / ("quorvane-sigpipe-" + std::to_string(::getpid()) + ".pem");
  identity.write(ca);
  env_.set("SSL_CERT_FILE", ca.string());
  HangingUpServer server(&identity);
  SendOutcome got = post_large_body("https://127.0.0.1:" + std::to_string(server.port()) + "/upload");
  // Removed before the assertions, since a failing ASSERT returns early and would leave the file
  // behind.
  std::filesystem::remove(ca);
  ASSERT_TRUE(got.is_failed()) << got;
  EXPECT_EQ(got.failure().kind(), FailureKind::Kind::Unreachable) << got;
}

}  // namespace
}  // namespace quorvane::core
