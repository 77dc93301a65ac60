// cloudbrd-standin: a stand-in of the cloud bridge daemon for tests and for
// people trying a client of libcloudsdk. It listens on the daemon's socket,
// answers requests by default rules or by a script, pushes messages to the
// registered client on command, and logs every frame it decodes.
//
//   cloudbrd-standin [-s SOCKET] [-f SCRIPT] [-l LOG]   (default socket /tmp/cloud-brd, log on stdout)
//
// Commands come from SCRIPT (at start) and from standard input (any time),
// one per line:
//   accept BODY            body of the accept message of new connections
//   reply TYPE RTYPE BODY  the next message of TYPE is answered with RTYPE BODY
//                          ("$ID" in BODY: the request's id); queued in order
//   silent TYPE            the next message of TYPE gets no answer
//   raw TYPE HEX           the next message of TYPE is answered with the bytes HEX
//   close TYPE             the next message of TYPE closes its connection
//   respond ID TEXT        the response of request ID is TEXT (default: its request)
//   delay MS               responses are there MS after their request (default 0)
//   push TYPE BODY         sends TYPE BODY on the registered connection now
//   mark TEXT              writes TEXT to the log (a point that commands reached)
//   drop                   closes every client connection
//   quit                   ends the stand-in
// Default answers: 32 {"errorcode":0}; 64 and 68 {"errorcode":0,"id":N};
// 66 a 67 with the response or errorcode -3001; 80 {"errorcode":0};
// 96 and 98 {"errorcode":0,"status":1}.
#include <cjson/cJSON.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// Set by SIGTERM and SIGINT; run checks it once per poll round.
volatile sig_atomic_t g_stop = 0;
void onStop(int) { g_stop = 1; }

// Wall-clock milliseconds, used for the due time of delayed responses, so a clock step moves those
// due times.
int64_t nowMs() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// One queued answer, used by the next message of its type and then discarded. For Raw rules, body
// holds bytes already decoded from hex.
struct Rule {
    enum Kind { Reply, Silent, Raw, Close } kind;
    int rtype = 0;
    std::string body;
};

// text is the "request" string of a type 64 or 68 frame, and when is the time after which the
// default 66 answer gives it. custom and response come from the respond command. If respond names
// an id not yet issued, the entry is created with an empty text and when 0.
struct Request {
    std::string text;
    int64_t when = 0;
    bool custom = false;
    std::string response;
};

// in collects bytes until a whole frame is there. fd -1 marks a closed client, which run erases
// after its read loop.
struct Client {
    int fd;
    std::string in;
};

// Single-threaded. command() changes rules, requests and settings; run() polls; readClient() cuts
// frames; handle() answers them from the queued rules or from the defaults.
class Bridge {
public:
    explicit Bridge(FILE* log) : log_(log) {}

    // The path must fit sun_path with its terminator. Any file at the path is removed before bind,
    // so a socket left by an earlier run does not make bind fail. path_ is set only after a
    // successful bind and listen, so the destructor unlinks only a path this object bound.
    bool listenOn(const std::string& path) {
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (listen_ < 0 || path.size() >= sizeof addr.sun_path)
            return false;
        memcpy(addr.sun_path, path.data(), path.size());
        unlink(path.c_str());
        if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, 64) != 0)
            return false;
        path_ = path;
        logf("listening on %s", path.c_str());
        return true;
    }

    // One command line; false for "quit".
    bool command(const std::string& line) {
        // Blank lines and lines whose first word starts with '#' are ignored; a word that is not a
        // number reads as 0 through atoi.
        std::string cmd, rest;
        split(line, &cmd, &rest);
        if (cmd.empty() || cmd[0] == '#')
            return true;
        std::string a, b;
        if (cmd == "accept") {
            accept_ = rest;
        } else if (cmd == "reply") {
            split(rest, &a, &rest);
            split(rest, &b, &rest);
            // TYPE and RTYPE are single words; the body is the rest of the line, spaces included.
            rules_[atoi(a.c_str())].push_back(Rule{Rule::Reply, atoi(b.c_str()), rest});
        } else if (cmd == "silent") {
            rules_[atoi(rest.c_str())].push_back(Rule{Rule::Silent, 0, ""});
        } else if (cmd == "raw") {
            split(rest, &a, &rest);
            // The hex is decoded now, so the rule holds the exact bytes to send.
            rules_[atoi(a.c_str())].push_back(Rule{Rule::Raw, 0, unhex(rest)});
        } else if (cmd == "close") {
            rules_[atoi(rest.c_str())].push_back(Rule{Rule::Close, 0, ""});
        } else if (cmd == "respond") {
            split(rest, &a, &rest);
            // operator[] creates the entry if this id was never requested. An empty TEXT still
            // marks the entry custom, and handle then answers -3001 for it.
            Request& r = requests_[atoi(a.c_str())];
            r.custom = true;
            r.response = rest;
        } else if (cmd == "delay") {
            delayMs_ = atoi(rest.c_str());
        } else if (cmd == "push") {
            split(rest, &a, &rest);
            // Needs a connection that has sent a type 32 frame; otherwise the push is only logged.
            if (registered_ < 0)
                logf("push: no registered connection");
            else
                sendFrame(registered_, atoi(a.c_str()), rest);
        } else if (cmd == "mark") {
            logf("mark %s", rest.c_str());
        } else if (cmd == "drop") {
            // Only marks the clients closed; run erases them after its read loop.
            for (Client& c : clients_)
                closeClient(c);
        } else if (cmd == "quit") {
            return false;
        } else {
            logf("unknown command: %s", cmd.c_str());
        }
        return true;
    }

    // The poll set is rebuilt every round: slot 0 is the listener, slot 1 is stdin (fd -1 is
    // ignored once stdin has ended), then the clients in order. Clients accepted during a round
    // are polled from the next round on. Stdin bytes wait in pending until a newline, so a last
    // line without one never runs.
    void run(bool readStdin) {
        std::string pending;
        while (!g_stop) {
            std::vector<pollfd> fds;
            fds.push_back({listen_, POLLIN, 0});
            fds.push_back({readStdin ? 0 : -1, POLLIN, 0});
            for (Client& c : clients_)
                fds.push_back({c.fd, POLLIN, 0});
            // A signal interrupts poll with EINTR, and the loop then goes back to check g_stop;
            // any other poll error ends run.
            if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
                acceptClient();
            if (fds[1].revents & (POLLIN | POLLHUP)) {
                char buf[4096];
                ssize_t n = read(0, buf, sizeof buf);
                // At end of input or on a read error, stdin is no longer polled, but clients are
                // still served.
                if (n <= 0) {
                    readStdin = false;
                } else {
                    pending.append(buf, size_t(n));
                    size_t nl;
                    while ((nl = pending.find('\n')) != std::string::npos) {
                        std::string line = pending.substr(0, nl);
                        pending.erase(0, nl + 1);
                        // quit returns at once, leaving the rest of the buffered lines unread;
                        // main then destroys the bridge.
                        if (!command(line))
                            return;
                    }
                }
            }
            // Clients are looked up by fd, not by index, because acceptClient above may already
            // have grown clients_ in this round.
            for (size_t i = 2; i < fds.size(); i++)
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    readClient(fds[i].fd);
            // Closed clients are erased only here, after every read of the round, so the vector
            // does not change while fds still mirrors it.
            std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
        }
    }

    // Closes every client and the listener and removes the socket path that listenOn bound.
    ~Bridge() {
        for (Client& c : clients_)
            closeClient(c);
        if (listen_ >= 0)
            close(listen_);
        if (!path_.empty())
            unlink(path_.c_str());
    }

private:
    // Skips leading spaces only (tabs count as text). The word ends at the next space, and rest is
    // everything after that one space. For example, "reply 64 68 {\"a\": 1}" gives "reply" and "64
    // 68 {\"a\": 1}", and two more splits leave the body {"a": 1} with its space.
    static void split(const std::string& s, std::string* word, std::string* rest) {
        size_t b = s.find_first_not_of(' ');
        if (b == std::string::npos) {
            *word = *rest = "";
            return;
        }
        size_t e = s.find(' ', b);
        *word = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
        *rest = e == std::string::npos ? "" : s.substr(e + 1);
    }

    // Characters that are not hex digits are skipped, and digits pair up high then low. For
    // example, "1f 2" gives the single byte 0x1F, and the unpaired 2 is dropped.
    static std::string unhex(const std::string& s) {
        std::string out;
        int hi = -1;
        for (char ch : s) {
            int v = isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                    : isxdigit(static_cast<unsigned char>(ch)) ? (tolower(ch) - 'a' + 10)
                                                                : -1;
            if (v < 0)
                continue;
            if (hi < 0) {
                hi = v;
            } else {
                out += char(hi << 4 | v);
                hi = -1;
            }
        }
        return out;
    }

    // Adds the newline and flushes after every entry, so a process reading the log sees each line
    // as soon as it is written.
    void logf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vfprintf(log_, fmt, ap);
        va_end(ap);
        fputc('\n', log_);
        fflush(log_);
    }

    // Every new connection first gets a type 16 frame carrying the accept body.
    void acceptClient() {
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        clients_.push_back(Client{fd, ""});
        logf("connect fd=%d", fd);
        sendFrame(fd, 16, accept_);
    }

    // Only marks the client closed, so the loops in run and readClient keep valid references. If
    // this was the registered connection, push has no target until another type 32 frame arrives.
    void closeClient(Client& c) {
        if (c.fd < 0)
            return;
        logf("close fd=%d", c.fd);
        if (c.fd == registered_)
            registered_ = -1;
        close(c.fd);
        c.fd = -1;
    }

    // Repeats send until all bytes are out. MSG_NOSIGNAL and the ignored SIGPIPE keep a vanished
    // peer from ending the process. On a failed send the rest of the bytes are dropped without a
    // log entry.
    void sendBytes(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (w <= 0)
                return;
            done += size_t(w);
        }
    }

    // The 8-byte header is two fixed bytes, then the type as 16 bits big-endian, then the body
    // length as 32 bits big-endian. For example, type 67 with a 20-byte body gives 00 43 00 00 00
    // 14 after the fixed bytes. The log prints the body with %s, so a NUL cuts it short in the log
    // only.
    void sendFrame(int fd, int type, const std::string& body) {
        uint32_t len = uint32_t(body.size());
        unsigned char h[8] = {0xA1, 0xB2, uint8_t(type >> 8), uint8_t(type), uint8_t(len >> 24), uint8_t(len >> 16),
                              uint8_t(len >> 8), uint8_t(len)};
        sendBytes(fd, std::string(reinterpret_cast<char*>(h), 8) + body);
        logf("out fd=%d type=%d len=%u body=%s", fd, type, len, body.c_str());
    }

    // Decodes every whole frame in the buffer and keeps a partial one for the next read. Wrong
    // leading bytes or a length over 16 MiB close the connection. The loop also checks fd, because
    // handle can close the client through a Close rule.
    void readClient(int fd) {
        Client* c = nullptr;
        for (Client& x : clients_)
            if (x.fd == fd)
                c = &x;
        if (!c)
            return;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            closeClient(*c);
            return;
        }
        c->in.append(buf, size_t(n));
        while (c->fd >= 0 && c->in.size() >= 8) {
            const unsigned char* h = reinterpret_cast<const unsigned char*>(c->in.data());
            if (h[0] != 0xA1 || h[1] != 0xB2) {
                logf("bad magic fd=%d", fd);
                closeClient(*c);
                return;
            }
            int type = h[2] << 8 | h[3];
            uint32_t len = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
            if (len > 16u * 1024 * 1024) {
                logf("body too long fd=%d len=%u", fd, len);
                closeClient(*c);
                return;
            }
            if (c->in.size() < 8 + size_t(len))
                break;
            std::string body = c->in.substr(8, len);
            c->in.erase(0, 8 + size_t(len));
            logf("in fd=%d type=%d len=%u body=%s", fd, type, len, body.c_str());
            handle(*c, type, body);
        }
    }

    // If the body is not valid JSON, cJSON_Parse gives null, the lookup then finds nothing, and
    // dflt is returned; the same happens when the key is missing or not a number.
    static int jsonInt(const std::string& body, const char* key, int dflt) {
        cJSON* j = cJSON_Parse(body.c_str());
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(j, key);
        int out = cJSON_IsNumber(v) ? v->valueint : dflt;
        cJSON_Delete(j);
        return out;
    }

    static std::string jsonStr(const std::string& body, const char* key) {
        cJSON* j = cJSON_Parse(body.c_str());
        const cJSON* v = cJSON_GetObjectItemCaseSensitive(j, key);
        std::string out = cJSON_IsString(v) ? v->valuestring : "";
        cJSON_Delete(j);
        return out;
    }

    // Builds a JSON string literal with escapes, so any response text can be placed as a value
    // inside the type 67 body.
    static std::string quoted(const std::string& text) {
        cJSON* s = cJSON_CreateString(text.c_str());
        char* p = cJSON_PrintUnformatted(s);
        std::string out = p ? p : "\"\"";
        free(p);
        cJSON_Delete(s);
        return out;
    }

    // Types 64 and 68 take ids from 1 upward and record the request text with its due time, now
    // plus delayMs_. Type 66 reads the id from its body, and type 32 registers the connection. A
    // queued rule for the type wins over the default. "$ID" becomes the id, which is 0 for other
    // types; a rule body {"id":$ID} on the second 64 request becomes {"id":2}.
    void handle(Client& c, int type, const std::string& body) {
        int id = 0;
        if (type == 64 || type == 68) {
            id = nextId_++;
            Request& r = requests_[id];
            r.text = jsonStr(body, "request");
            r.when = nowMs() + delayMs_;
        } else if (type == 66) {
            id = jsonInt(body, "id", 0);
        } else if (type == 32) {
            registered_ = c.fd;
        }
        auto& queue = rules_[type];
        if (!queue.empty()) {
            Rule rule = queue.front();
            queue.pop_front();
            std::string out = rule.body;
            for (size_t p; (p = out.find("$ID")) != std::string::npos;)
                out.replace(p, 3, std::to_string(id));
            switch (rule.kind) {
            case Rule::Reply: sendFrame(c.fd, rule.rtype, out); break;
            case Rule::Silent: logf("no answer fd=%d type=%d", c.fd, type); break;
            case Rule::Raw:
                sendBytes(c.fd, out);
                logf("out fd=%d raw %zu bytes", c.fd, out.size());
                break;
            case Rule::Close: closeClient(c); break;
            }
            return;
        }
        switch (type) {
        case 32: sendFrame(c.fd, 32, "{\"errorcode\":0}"); break;
        case 64:
        case 68: sendFrame(c.fd, type, "{\"errorcode\":0,\"id\":" + std::to_string(id) + "}"); break;
        // The answer is -3001 when the id is unknown, when a request without custom text is not
        // yet due, or when the custom text is empty. Custom text ignores the delay. Otherwise the
        // response is the custom text or, by default, the request text itself.
        case 66: {
            auto it = requests_.find(id);
            if (it == requests_.end() || (!it->second.custom && nowMs() < it->second.when) ||
                (it->second.custom && it->second.response.empty())) {
                sendFrame(c.fd, 67, "{\"id\":" + std::to_string(id) + ",\"errorcode\":-3001}");
            } else {
                const std::string& text = it->second.custom ? it->second.response : it->second.text;
                sendFrame(c.fd, 67, "{\"id\":" + std::to_string(id) + ",\"errorcode\":0,\"response\":" + quoted(text) + "}");
            }
            break;
        }
        case 80: sendFrame(c.fd, 80, "{\"errorcode\":0}"); break;
        case 96:
        case 98: sendFrame(c.fd, type, "{\"errorcode\":0,\"status\":1}"); break;
        default: break;
        }
    }

    FILE* log_;
    int listen_ = -1;
    std::string path_;
    std::string accept_ = "{\"errorcode\":0,\"result\":0}";
    // Each message type has its own first-in, first-out queue of rules.
    std::map<int, std::deque<Rule>> rules_;
    // Entries are never removed, so asking for the same id again gets the same answer again.
    std::map<int, Request> requests_;
    std::vector<Client> clients_;
    // The fd of the last connection that sent type 32; it goes back to -1 when that connection
    // closes.
    int registered_ = -1;
    int nextId_ = 1;
    int delayMs_ = 0;
};

void usage() {
    fprintf(stderr,
            "usage: cloudbrd-standin [-s SOCKET] [-f SCRIPT] [-l LOG]\n"
            "commands (SCRIPT and standard input): accept BODY | reply TYPE RTYPE BODY | silent TYPE |\n"
            "  raw TYPE HEX | close TYPE | respond ID TEXT | delay MS | push TYPE BODY | mark TEXT | drop | quit\n");
}

}  // namespace

int main(int argc, char** argv) {
    const char* sock = "/tmp/cloud-brd";
    const char* script = nullptr;
    const char* logPath = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "s:f:l:h")) != -1) {
        switch (opt) {
        case 's': sock = optarg; break;
        case 'f': script = optarg; break;
        case 'l': logPath = optarg; break;
        default: usage(); return 2;
        }
    }
    if (optind != argc) {
        usage();
        return 2;
    }
    // Append mode, so several runs write into one log file.
    FILE* log = logPath ? fopen(logPath, "a") : stdout;
    if (!log) {
        perror(logPath);
        return 1;
    }
    // No SA_RESTART is set, so SIGTERM and SIGINT interrupt poll and the loop sees g_stop
    // promptly.
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    {
        Bridge bridge(log);
        bool go = true;
        // The script runs before listening, so its accept and reply rules are in place before any
        // client connects; a push in the script finds no registered connection and is only logged.
        if (script) {
            FILE* f = fopen(script, "r");
            if (!f) {
                perror(script);
                return 1;
            }
            char line[65536];
            while (go && fgets(line, sizeof line, f)) {
                // Strips CR and LF, so a script with CRLF line endings does not carry a CR into
                // bodies.
                line[strcspn(line, "\r\n")] = '\0';
                go = bridge.command(line);
            }
            fclose(f);
        }
        // The socket is bound even after a quit in the script; run is skipped and the destructor
        // removes the socket again.
        if (!bridge.listenOn(sock)) {
            fprintf(stderr, "cloudbrd-standin: cannot listen on %s: %s\n", sock, strerror(errno));
            status = 1;
        } else if (go) {
            bridge.run(true);
        }
    }
    if (log != stdout)
        fclose(log);
    return status;
}
