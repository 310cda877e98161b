// A stand-in for the publisher's cross-promotion server, for the replays: on a loopback port of its own it
// serves one creative (the configuration naming it and a small WebM video made on the spot), or refuses
// every request with 503, or (cycle) refuses the first configuration requests and then serves two
// creatives whose one-second videos end, and runs the player given after the mode with "--crosspromo-url"
// and its address added. It ends with the player's exit code.
//
//   crosspromo_server serve|refuse|cycle <player> [arguments...]
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Testing/LoopbackHTTPServer.h"
#include "Testing/WebMFixture.h"

namespace
{
const char kVideoPath[] = "/creatives/orbit-hopper.webm";
const char kSecondVideoPath[] = "/creatives/lantern-drift.webm";
// The cycle's configuration requests refused before the first served: the reward panel's player opens on
// a list still empty and finds the creatives at its first retry.
const int kRefusedConfigurations = 4;

std::string Creative(const std::string& base, const char* id, const char* path, const char* label, const std::string& game)
{
    return std::string(R"({"id":")") + id + R"(","video":"promo)" + (strrchr(path, '/')) + R"(","videoUrl":")" + base + path + R"(","clickUrl":")" +
           base + "/click/" + id + R"(","impressionUrl":"","label":")" + label + R"(","game":)" + game + "}";
}

std::string Configuration(const std::string& base, bool cycle)
{
    std::string creatives = Creative(base, "orbit-hopper-1", kVideoPath, "orbit-hopper-1",
                                     R"({"appStoreId":1000000002,"name":"Orbit Hopper","schemeName":"OrbitHopper","urlScheme":"orbithopper"})");
    if (cycle)
        creatives += "," + Creative(base, "lantern-drift-1", kSecondVideoPath, "lantern-drift-1",
                                    R"({"appStoreId":1000000003,"name":"Lantern Drift","schemeName":"LanternDrift","urlScheme":"lanterndrift"})");
    return R"({"version":1,"creatives":[)" + creatives + "]}";
}

// Still frames of one picture: whenever the player's screenshot falls, the creative looks the same. The
// cycle's videos last a second each, so that the cycling player sees them end; the second is flat and
// of another colour and size.
std::string Video(bool cycle, bool second)
{
    webm_fixture::Spec spec;
    spec.width = second ? 160 : 200;
    spec.height = second ? 120 : 200;
    spec.frames = cycle ? 30 : 1;
    spec.still = true;
    spec.textured = !second;
    if (second)
    {
        spec.chroma[0] = 200;
        spec.chroma[1] = 60;
    }
    const std::vector<uint8_t> bytes = webm_fixture::Build(spec);
    return std::string(bytes.begin(), bytes.end());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (strcmp(argv[1], "serve") != 0 && strcmp(argv[1], "refuse") != 0 && strcmp(argv[1], "cycle") != 0))
    {
        fprintf(stderr, "usage: crosspromo_server serve|refuse|cycle <player> [arguments...]\n");
        return 2;
    }
    const bool refuse = strcmp(argv[1], "refuse") == 0;
    const bool cycle = strcmp(argv[1], "cycle") == 0;
    const std::string video = refuse ? std::string() : Video(cycle, false);
    const std::string secondVideo = cycle ? Video(true, true) : std::string();
    std::string base;
    std::atomic<int> configurations{0}; // each connection is answered on a thread of its own
    testing_http::Server server([&](const testing_http::Request& request) {
        testing_http::Reply reply;
        const bool configuration = request.path.rfind("/v1/", 0) == 0 && request.path.find("/merrow-crosspromo") != std::string::npos;
        if (refuse || (cycle && configuration && configurations++ < kRefusedConfigurations))
            reply.status = "503 Service Unavailable";
        else if (configuration)
        {
            reply.headers.push_back({"Content-Type", "application/json"});
            reply.body = Configuration(base, cycle);
        }
        else if (request.path == kVideoPath || (cycle && request.path == kSecondVideoPath))
        {
            reply.headers.push_back({"Content-Type", "video/webm"});
            reply.body = request.path == kVideoPath ? video : secondVideo;
        }
        else if (request.path.rfind("/click/", 0) == 0)
            reply.status = "204 No Content";
        else
            reply.status = "404 Not Found";
        printf("Cross-promotion stand-in: %s %s answered %s\n", request.method.c_str(), request.path.c_str(), reply.status.c_str());
        fflush(stdout);
        return reply;
    });
    if (server.Port() <= 0)
    {
        fprintf(stderr, "crosspromo_server: no loopback port to listen on\n");
        return 2;
    }
    base = server.URL("");

    std::vector<std::string> words(argv + 2, argv + argc);
    words.push_back("--crosspromo-url");
    words.push_back(base);
    std::vector<char*> args;
    for (std::string& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
    {
        perror("crosspromo_server: fork");
        return 2;
    }
    if (child == 0)
    {
        execv(args[0], args.data());
        perror("crosspromo_server: exec");
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    server.Stop();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
