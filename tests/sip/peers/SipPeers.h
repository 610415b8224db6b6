// SPDX-License-Identifier: Apache-2.0
#pragma once
// Real SIP peers for the line, each in a folder of its own and started by the
// test that needs it: kamailio as registrar and proxy with digest users,
// baresip and linphone's console client as users registered there, and a
// test certificate for TLS. Ports are chosen at run time; every wait has a
// deadline. Needs QZ_KAMAILIO, QZ_KAMAILIO_MODULES, QZ_BARESIP,
// QZ_BARESIP_MODULES, QZ_LINPHONEC and QZ_OPENSSL from the test's target.

#include "SippProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sippeers {

using Clock = std::chrono::steady_clock;

inline bool waitFor(const std::function<bool()>& done, int seconds) {
    return testwait::until(done, std::chrono::seconds(seconds));
}

inline bool installed(const char* program) { return program[0] != '\0' && ::access(program, X_OK) == 0; }

// A TCP port nobody listens on now on 127.0.0.1.
inline int freeTcpPort() { return freePort(); }

// A UDP port nobody holds now on ::1.
inline int freeUdpPort6() {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin6_port);
}

// Whether something holds the port on host (an IPv4 or IPv6 literal):
// UDP by a bind that fails, TCP by a connection that is taken.
inline bool portTaken(const std::string& host, int port, bool tcp) {
    const bool v6 = host.find(':') != std::string::npos;
    sockaddr_storage s{};
    socklen_t len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        a->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *a;
    }
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    bool taken = false;
    if (tcp) {
        taken = ::connect(fd, reinterpret_cast<sockaddr*>(&s), len) == 0;
    } else {
        taken = ::bind(fd, reinterpret_cast<sockaddr*>(&s), len) != 0 && errno == EADDRINUSE;
    }
    ::close(fd);
    return taken;
}

// A program of the test's own, in a process group of its own so that its
// children end with it; stdin is a pipe (kept for writing when asked),
// stdout and stderr go to log.
class Process final {
public:
    Process(std::vector<std::string> args, const std::string& log, bool keepInput = false,
            const std::vector<std::string>& environment = {})
        : log_(log) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment;
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (!keepInput) ::close(in[1]);
            ::dup2(in[0], 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (environment.empty()) {
                ::execv(argv[0], argv.data());
            } else {
                ::execve(argv[0], argv.data(), envp.data());
            }
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
        ::close(in[0]);
        if (keepInput) {
            input_ = in[1];
        } else {
            ::close(in[1]);
        }
    }
    ~Process() { stop(SIGTERM, 5); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Asks it to end with signal, waits at most seconds, then ends what is
    // left of its group (while its unreaped leader still holds the group's
    // id); true when it ended by itself.
    bool stop(int signal, int seconds) {
        if (pid_ <= 0) return true;
        if (input_ >= 0) ::close(input_), input_ = -1;
        if (signal != 0) ::kill(pid_, signal);
        const bool ended = waitFor([&] { return exited(); }, seconds);
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return ended;
    }
    bool running() { return pid_ > 0 && !exited(); }
    void write(const std::string& line) {
        const std::string text = line + "\n";
        if (input_ >= 0) (void)!::write(input_, text.data(), text.size());
    }
    std::string output() const { return logText(log_); }

private:
    // Whether it has exited, leaving it to be reaped.
    bool exited() const {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }
    std::string log_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// A self-signed certificate for 127.0.0.1 and ::1, made by openssl's own
// program in folder: cert.pem and key.pem; it is its own CA. False when
// openssl did not make them in time.
inline bool makeCertificate(const std::filesystem::path& folder) {
    Process openssl({QZ_OPENSSL,
                     "req",
                     "-x509",
                     "-newkey",
                     "ec",
                     "-pkeyopt",
                     "ec_paramgen_curve:prime256v1",
                     "-nodes",
                     "-days",
                     "2",
                     "-subj",
                     "/CN=127.0.0.1",
                     "-addext",
                     "subjectAltName=IP:127.0.0.1,IP:::1",
                     "-addext",
                     "basicConstraints=critical,CA:TRUE",
                     "-keyout",
                     (folder / "key.pem").string(),
                     "-out",
                     (folder / "cert.pem").string()},
                    (folder / "openssl.log").string());
    if (!openssl.stop(0, 30)) return false;
    ::chmod((folder / "key.pem").c_str(), 0600);
    return std::filesystem::file_size(folder / "cert.pem") > 0 && std::filesystem::file_size(folder / "key.pem") > 0;
}

// The users kamailio knows, with their passwords, and the numbers that
// reach them (a handset dials digits only).
inline const std::map<std::string, std::string>& users() {
    static const std::map<std::string, std::string> all{
        {"line1", "line1-pw 7"}, {"line2", "line2-pw 8"}, {"alice", "alice-pw"}, {"bob", "bob-pw"}};
    return all;
}
inline const std::map<std::string, std::string>& numbers() {
    static const std::map<std::string, std::string> all{
        {"1001", "line1"}, {"1002", "line2"}, {"2001", "alice"}, {"2002", "bob"}};
    return all;
}
inline constexpr const char* kRealm = "peers.test";

// kamailio as registrar and proxy on 127.0.0.1 (UDP, TCP, and TLS when a
// certificate is given) and on ::1 (UDP), every user authenticated by
// digest against the passwords above, without a database; its config,
// runtime folder and log in folder.
class Kamailio final {
public:
    Kamailio(const std::filesystem::path& folder, const std::filesystem::path& certificateFolder = {})
        : folder_(folder), udp_(freePort()), tcp_(freeTcpPort()), udp6_(freeUdpPort6()) {
        std::filesystem::create_directories(folder / "run");
        const bool tls = !certificateFolder.empty();
        if (tls) tls_ = freeTcpPort();
        std::ofstream cfg(folder / "kamailio.cfg");
        cfg << "#!KAMAILIO\n"
            << "debug=2\nlog_stderror=yes\nchildren=2\ntcp_children=2\nauto_aliases=no\n"
            << "listen=udp:127.0.0.1:" << udp_ << "\n"
            << "listen=tcp:127.0.0.1:" << tcp_ << "\n"
            << "listen=udp:[::1]:" << udp6_ << "\n"
            << "alias=\"" << kRealm << "\"\n";
        if (tls) cfg << "enable_tls=yes\nlisten=tls:127.0.0.1:" << tls_ << "\n";
        cfg << "mpath=\"" << QZ_KAMAILIO_MODULES << "/\"\n";
        for (const char* m : {"tm", "sl", "rr", "pv", "maxfwd", "usrloc", "registrar", "textops", "siputils", "xlog",
                              "sanity", "auth"}) {
            cfg << "loadmodule \"" << m << ".so\"\n";
        }
        if (tls) {
            const std::string c = (certificateFolder / "cert.pem").string();
            std::ofstream(folder / "tls.cfg") << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                              << "require_certificate = no\ncertificate = " << c << "\n"
                                              << "private_key = " << (certificateFolder / "key.pem").string() << "\n"
                                              << "ca_list = " << c << "\n"
                                              << "[client:default]\nmethod = TLSv1.2+\nverify_certificate = yes\n"
                                              << "require_certificate = yes\nca_list = " << c << "\n";
            cfg << "loadmodule \"tls.so\"\n"
                << "modparam(\"tls\", \"config\", \"" << (folder / "tls.cfg").string() << "\")\n";
        }
        cfg << "modparam(\"usrloc\", \"db_mode\", 0)\n"
            << "modparam(\"rr\", \"enable_full_lr\", 1)\n"
            << "modparam(\"registrar\", \"max_expires\", 3600)\n"
            << "modparam(\"registrar\", \"gruu_enabled\", 0)\n"
            << "request_route {\n"
            << "    if (!mf_process_maxfwd_header(\"10\")) { sl_send_reply(\"483\", \"Too Many Hops\"); exit; }\n"
            << "    if (!sanity_check()) exit;\n"
            << "    xlog(\"L_INFO\", \"$rm $ru from $si:$sp user $fU route [$hdr(Route)] over $pr\\n\");\n"
            << "    if (has_totag()) {\n"
            << "        if (loose_route() || is_method(\"ACK\")) { t_relay(); exit; }\n"
            << "        if (t_check_trans()) { t_relay(); exit; }\n"
            << "        sl_send_reply(\"404\", \"Not here\"); exit;\n"
            << "    }\n"
            << "    if (is_method(\"CANCEL\")) { if (t_check_trans()) t_relay(); exit; }\n"
            << "    if (is_method(\"OPTIONS\") && $rU == $null) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
            << "    if (is_method(\"REGISTER|INVITE|MESSAGE|SUBSCRIBE\")) route(AUTH);\n"
            << "    if (is_method(\"REGISTER\")) {\n"
            << "        if (!save(\"location\", \"0\", \"sip:$var(as)@$td\")) sl_reply_error();\n"
            << "        exit;\n"
            << "    }\n"
            << "    if (is_method(\"INVITE|SUBSCRIBE\")) record_route();\n";
        for (const auto& [number, user] : numbers()) {
            cfg << "    if ($rU == \"" << number << "\") $rU = \"" << user << "\";\n";
        }
        cfg << "    if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
            << "    t_relay();\n"
            << "}\n"
            << "route[AUTH] {\n"
            << "    $var(pw) = \"\";\n";
        for (const auto& [user, password] : users()) {
            cfg << "    if ($au == \"" << user << "\") $var(pw) = \"" << password << "\";\n";
        }
        cfg << "    if ($var(pw) == \"\" || !pv_auth_check(\"" << kRealm << "\", \"$var(pw)\", \"0\", \"0\")) {\n"
            << "        if (is_method(\"REGISTER\")) www_challenge(\"" << kRealm << "\", \"0\");\n"
            << "        else proxy_challenge(\"" << kRealm << "\", \"0\");\n"
            << "        exit;\n"
            << "    }\n"
            // Each user acts only as themself, by name or by number: From
            // (To for REGISTER) names the authenticated user.
            << "    if (is_method(\"REGISTER\")) $var(as) = $tU; else $var(as) = $fU;\n";
        for (const auto& [number, user] : numbers()) {
            cfg << "    if ($var(as) == \"" << number << "\") $var(as) = \"" << user << "\";\n";
        }
        cfg << "    if ($var(as) != $au) { sl_send_reply(\"403\", \"Not Yours\"); exit; }\n"
            << "    consume_credentials();\n"
            << "}\n";
        cfg.close();
        process_ = std::make_unique<Process>(
            std::vector<std::string>{QZ_KAMAILIO, "-f", (folder / "kamailio.cfg").string(), "-DD", "-E", "-m", "32",
                                     "-M", "4", "-Y", (folder / "run").string(), "-w", folder.string()},
            (folder / "kamailio.log").string());
    }
    ~Kamailio() { process_->stop(SIGTERM, 5); }

    // Waits until every port it listens on is held, at most seconds.
    bool ready(int seconds) {
        return waitFor(
                   [&] {
                       if (!process_->running()) return true;
                       return portTaken("127.0.0.1", udp_, false) && portTaken("127.0.0.1", tcp_, true) &&
                              portTaken("::1", udp6_, false) && (tls_ == 0 || portTaken("127.0.0.1", tls_, true));
                   },
                   seconds) &&
               process_->running();
    }
    // Its port for a transport ("udp", "tcp", "tls", "udp6").
    int port(const std::string& transport) const {
        if (transport == "tcp") return tcp_;
        if (transport == "tls") return tls_;
        if (transport == "udp6") return udp6_;
        return udp_;
    }
    // "HOST:PORT" as in a URI, with ";transport=" for TCP and TLS.
    std::string hostPort(const std::string& transport) const {
        const std::string host = transport == "udp6" ? "[::1]" : "127.0.0.1";
        std::string s = host + ":" + std::to_string(port(transport));
        if (transport == "tcp" || transport == "tls") s += ";transport=" + transport;
        return s;
    }
    std::string output() const { return process_->output(); }

private:
    std::filesystem::path folder_;
    int udp_ = 0, tcp_ = 0, udp6_ = 0, tls_ = 0;
    std::unique_ptr<Process> process_;
};

// A baresip user registered at kamailio over transport, in a folder of
// its own: its microphone a 1000 Hz sine, what it hears dumped to WAV files
// (sndfile), answering every call by itself; keys it is to send go to its
// console (cons) over UDP.
class BaresipUser final {
public:
    BaresipUser(const std::filesystem::path& folder, const std::string& user, const Kamailio& registrar,
                const std::string& transport, const std::filesystem::path& certificateFolder = {})
        : folder_(folder), console_(freePort()) {
        std::filesystem::create_directories(folder / "sound");
        const int port = transport == "udp6" ? freeUdpPort6() : freePort();
        std::ofstream config(folder / "config");
        config << "sip_listen\t\t" << (transport == "udp6" ? "[::1]:" : "127.0.0.1:") << port
               << "\n"
               // Its RTP where the box's goes, clear of the ports freePort hands out.
               << "rtp_ports\t\t16384-32767\n"
               << "audio_player\t\taubridge,none\n"
               << "audio_alert\t\taubridge,none\n"
               << "audio_source\t\tausine,1000\n"
               << "ausrc_srate\t\t48000\nausrc_channels\t\t2\nauplay_srate\t\t48000\n"
               << "snd_path\t\t" << (folder / "sound").string() << "\n"
               << "cons_listen\t\t127.0.0.1:" << console_ << "\n"
               << "module_path\t\t" << QZ_BARESIP_MODULES << "\n"
               << "module\t\t\tg711.so\nmodule\t\t\tausine.so\nmodule\t\t\taubridge.so\n"
               << "module\t\t\tsndfile.so\nmodule\t\t\tcons.so\n"
               << "module_app\t\taccount.so\nmodule_app\t\tmenu.so\n";
        if (!certificateFolder.empty()) {
            // Its own TLS listener, which kamailio reaches for calls to it,
            // takes the certificate and its key in one file.
            const auto both = folder / "cert-and-key.pem";
            std::ofstream(both) << logText((certificateFolder / "cert.pem").string())
                                << logText((certificateFolder / "key.pem").string());
            ::chmod(both.c_str(), 0600);
            config << "sip_cafile\t\t" << (certificateFolder / "cert.pem").string() << "\n"
                   << "sip_certificate\t\t" << both.string() << "\n";
        }
        config.close();
        std::ofstream(folder / "accounts")
            << "<sip:" << user << "@" << registrar.hostPort(transport) << ">;auth_pass=" << users().at(user)
            << ";regint=600;answermode=auto;audio_codecs=PCMU;dtmfmode=rtpevent\n";
        std::ofstream(folder / "contacts");
        process_ = std::make_unique<Process>(std::vector<std::string>{QZ_BARESIP, "-f", folder.string(), "-t", "60"},
                                             (folder / "baresip.log").string());
    }
    ~BaresipUser() { process_->stop(SIGTERM, 5); }

    bool registered(int seconds) {
        return waitFor([&] { return output().find("200 OK") != std::string::npos; }, seconds);
    }
    // A command or keys, as typed at its console.
    void type(const std::string& text) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(console_));
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(fd);
    }
    // The WAV file of what it heard on its last call ("" when none).
    std::string heard() const {
        for (const auto& e : std::filesystem::directory_iterator(folder_ / "sound")) {
            const std::string name = e.path().filename().string();
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0) return e.path().string();
        }
        return {};
    }
    std::string output() const { return process_->output(); }

private:
    std::filesystem::path folder_;
    int console_ = 0;
    std::unique_ptr<Process> process_;
};

// linphone's console client registered at kamailio over UDP as user, in a
// folder of its own (its home too): files instead of a sound card (it
// sends play, a WAV file, and records what it hears into heard), IPv4 only,
// answering every call by itself; commands go to its standard input.
class LinphoneUser final {
public:
    LinphoneUser(const std::filesystem::path& folder, const std::string& user, const Kamailio& registrar,
                 const std::string& play)
        : folder_(folder) {
        std::filesystem::create_directories(folder / ".local/share/linphone");
        const std::string rc = (folder / "linphonerc").string();
        const std::string server = "127.0.0.1:" + std::to_string(registrar.port("udp"));
        std::ofstream(rc) << "[sip]\nsip_port=" << freePort() << "\nsip_tcp_port=-1\nuse_ipv6=0\ndefault_proxy=0\n"
                          << "[rtp]\naudio_rtp_port=" << freePort() << "\n"
                          << "[sound]\nplayback_dev_id=\ncapture_dev_id=\n"
                          << "[video]\nenabled=0\ncapture=0\ndisplay=0\n"
                          << "[auth_info_0]\nusername=" << user << "\npasswd=" << users().at(user)
                          << "\nrealm=" << kRealm << "\n"
                          << "[proxy_0]\nreg_proxy=<sip:" << server << ">\nreg_identity=sip:" << user << "@" << server
                          << "\nreg_expires=600\nreg_sendregister=1\n";
        process_ = std::make_unique<Process>(std::vector<std::string>{QZ_LINPHONEC, "-c", rc, "-d", "0", "-a"},
                                             (folder / "linphone.log").string(), true,
                                             std::vector<std::string>{"HOME=" + folder.string(), "PATH=/usr/bin:/bin"});
        process_->write("soundcard use files");
        process_->write("play " + play);
        process_->write("record " + heard());
    }
    ~LinphoneUser() {
        process_->write("quit");
        process_->stop(0, 5);
    }
    void command(const std::string& line) { process_->write(line); }
    std::string heard() const { return (folder_ / "heard.wav").string(); }
    std::string output() const { return process_->output(); }

private:
    std::filesystem::path folder_;
    std::unique_ptr<Process> process_;
};

}  // namespace sippeers
