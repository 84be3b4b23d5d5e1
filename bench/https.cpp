// Benchmark 9: HTTPS. One compile end to end through an Apache site with
// mod_ssl against the same through a plain one, and kiln's handshake and
// request against curl's on the HTTPS site.
#include <iostream>

#include "bench/harness.h"
#include "tests/support/site.h"

namespace {

// kiln compiling the hello sample through `site`, with `env`.
TProcessPlan KilnCompile(const TPrivateSite& site, const std::vector<std::string>& env) {
  const std::string sources = site.AddExamples("src");
  return Command({bin_dir + "/client/cli/kiln", "==" + site.domain(), "==/cgi-bin/kiln/kilnserv",
                  sources + "/hello/hello.pas", "-FE" + sources + "/hello"},
                 env);
}

void HttpsBenchmarks() {
  const TPrivateSite plain("apache");
  const TPrivateSite secure("apache", "", {}, TSiteAccess{.Tls = true, .Login = ""});
  if (!plain.ok() || !secure.ok()) {
    std::cerr << "an Apache site did not start; skipping the HTTPS benchmarks\n"
              << plain.start_log() << secure.start_log();
    return;
  }
  const std::vector<std::string> trust = {"KILN_CA_FILE=" + secure.ca_file()};
  const TProcessPlan over_tls = KilnCompile(secure, trust);
  const TProcessPlan over_http = KilnCompile(plain, {});
  const bool linked = OutputOf(over_tls).find("Linking") != std::string::npos;
  std::cout << "check https: "
            << (linked ? "kiln compiled the sample over HTTPS" : "KILN DID NOT COMPILE OVER HTTPS")
            << std::endl;
  const TPairResult compile = TimePair(Timed(over_tls), Timed(over_http), 15, AtMost(1.1));
  AddRow("9. HTTPS compile end to end (Apache mod_ssl), vs the same over plain HTTP", Seconds(compile.Ours),
         Seconds(compile.Reference), compile, "within 1.1x", AtMost(1.1));

  // A compiler that ends at once, so that the handshake and the request
  // are most of the time.
  const TPrivateSite quick("apache", "/bin/true", {}, TSiteAccess{.Tls = true, .Login = ""});
  if (!quick.ok()) {
    std::cerr << "the quick Apache site did not start\n" << quick.start_log();
    return;
  }
  const std::string source = quick.AddExamples("src") + "/hello/hello.pas";
  const TProcessPlan kiln =
      Command({bin_dir + "/client/cli/kiln", "==" + quick.domain(), "==/cgi-bin/kiln/kilnserv", source},
              {"KILN_CA_FILE=" + quick.ca_file()});
  const TProcessPlan curl =
      Command({"/usr/bin/curl", "-s", "-o", "/dev/null", "--cacert", quick.ca_file(), "--data-raw",
               "param0=" + source + "&compilepath=fpc&cmd=compile", quick.url()});
  const TPairResult request = TimePair(Timed(kiln), Timed(curl), 30, AtMost(1.0));
  AddRow("9. HTTPS handshake and request, kiln (OpenSSL) vs curl --cacert", Seconds(request.Ours),
         Seconds(request.Reference), request, "at most 1x", AtMost(1.0));
}

const bool registered = RegisterBenchGroup({"https", 9, HttpsBenchmarks});

}  // namespace
