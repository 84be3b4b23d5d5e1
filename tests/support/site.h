// A private web site on 127.0.0.1 (Apache httpd, lighttpd or nginx) serving
// the built kilnserv, and HAProxy in front of several of them, started and
// stopped by the site script.
#pragma once

#include <string>
#include <vector>

/// Gives the tree at `path` to the web servers' user, www-data, when the test runs as root
/// (the sites run their CGI as that user then); otherwise the tree stays the test's.
void GiveToWebServerUser(const std::string& path);

/// Makes `path` a device folder for KILNSERV_DEVICES as the package makes one: null, zero and
/// urandom, and shm, a link to /tmp, in a folder that its owner alone may write. Owned by
/// nobody, so that kilnserv takes it whether it runs as root or as www-data. False unless the
/// test runs as root, who alone makes devices, where devices may be made (not in a container
/// without CAP_MKNOD).
bool MakeDeviceFolder(const std::string& path);

/// What a site asks of its clients beyond plain HTTP: Apache; and the package kinds, both
/// together, by the deploy guide's HTTPS recipe for their web server (whose login is "ann").
struct TSiteAccess {
  bool Tls = false;   // HTTPS with a certificate for localhost that ca_file() holds
  std::string Login;  // "USER:PASSWORD" asked for by Basic authentication, or nothing
};

class TPrivateSite {
 public:
  /// Starts `server` ("apache", "lighttpd", "nginx", or "apache-package",
  /// "lighttpd-package" and "nginx-package" for the installed Debian package,
  /// which takes its settings from /etc/kilnserv.conf alone) on a free port; ok() tells
  /// whether it answers. A `compiler` given is what the site's "fpc" runs
  /// instead of the system's fpc; `settings` ("KILNSERV_...=value") are set
  /// for kilnserv, and "KILN_SITE_...=value" ones for the site script (see
  /// scripts/site.sh); `access` asks for HTTPS or a login.
  explicit TPrivateSite(const std::string& server, const std::string& compiler = "",
                        const std::vector<std::string>& settings = {}, const TSiteAccess& access = {});
  /// Stops the server by its process id and removes the site.
  ~TPrivateSite();

  bool ok() const { return ok_; }
  int port() const { return port_; }
  /// Where a TLS site of a package kind serves plain HTTP as well (Debian's site on port 80).
  int plain_port() const { return plain_port_; }
  /// kiln's Domain for the site: "https://localhost:PORT" with TLS, else "127.0.0.1:PORT".
  std::string domain() const { return (tls_ ? "https://localhost:" : "127.0.0.1:") + std::to_string(port_); }
  std::string url() const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) +
           "/cgi-bin/kiln/kilnserv";
  }
  /// The certificate (PEM) that the clients of a TLS site trust: a throw-away CA's, or the
  /// one that the guide's recipe made.
  std::string ca_file() const { return folder() + "/tls/ca.pem"; }
  std::string start_log() const { return start_log_; }
  /// The site's folder: htdocs/ (the document root), src/ (the source
  /// folder), cgi-bin/kiln/, logs/.
  std::string folder() const { return dir_ + "/site"; }

  /// Copies examples/ into the source folder under `name`, owned by the
  /// web server's user; returns the copy's path.
  std::string AddExamples(const std::string& name) const;
  /// Makes an empty folder in the source folder under `name`, owned by the
  /// web server's user; returns its path.
  std::string AddFolder(const std::string& name) const;
  /// GETs `path` of the site with curl: the status code, a line feed, the page.
  std::string Get(const std::string& path) const;
  /// Stops the server by its process id, letting the requests it has taken
  /// finish first; true when it has ended.
  bool Retire();

 private:
  std::string dir_;
  int port_ = 0;
  int plain_port_ = 0;
  bool tls_ = false;
  bool ok_ = false;
  std::string start_log_;
};

/// HAProxy on a free port in front of private sites.
class TBalancer {
 public:
  /// Starts HAProxy with the sites on `site_ports` as its backends.
  explicit TBalancer(const std::vector<int>& site_ports);
  /// Stops HAProxy by its process id.
  ~TBalancer();

  bool ok() const { return ok_; }
  std::string domain() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string start_log() const { return start_log_; }
  /// How many requests of its log went to the N-th site ("site1", "site2", ...).
  int RequestsServedBy(const std::string& site) const;
  /// Waits (20 s at most) until HAProxy passes requests on, once a health
  /// check has passed: a POST naming no file, which kilnserv answers at
  /// once, comes back 200. True when it does.
  bool WaitUntilServing() const;
  /// Its log: one line per request, and the health checks' findings.
  std::string log() const;

 private:
  std::string dir_;
  int port_ = 0;
  bool ok_ = false;
  std::string start_log_;
};

/// Samba's smbd on a free port of 127.0.0.1 serving the deploy guide's share of the logins'
/// folders in `users`, with its state in a folder of its own.
class TSambaShare {
 public:
  /// Starts smbd; `logins` ("USER:PASSWORD ...", each an account of the machine) get
  /// their passwords for the share first.
  TSambaShare(const std::string& users, const std::string& logins);
  /// Stops smbd, and what it started, by their process ids.
  ~TSambaShare();

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string start_log() const { return start_log_; }
  /// Its configuration, for smbclient too (which then keeps its caches in the share's folder).
  std::string config() const { return dir_ + "/conf/smb.conf"; }

 private:
  std::string dir_;
  int port_ = 0;
  bool ok_ = false;
  std::string start_log_;
};
