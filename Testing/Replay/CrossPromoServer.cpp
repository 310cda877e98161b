// A stand-in for the publisher's cross-promotion server, for the replays: on a loopback port of its own it
// serves one creative (the configuration naming it and a small WebM video made on the spot), or refuses
// every request with 503, and runs the player given after the mode with "--crosspromo-url" and its
// address added. It ends with the player's exit code.
//
//   crosspromo_server serve|refuse <player> [arguments...]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Testing/LoopbackHTTPServer.h"
#include "Testing/WebMFixture.h"

namespace
{
const char kVideoPath[] = "/creatives/orbit-hopper.webm";

std::string Configuration(const std::string& base)
{
    return R"({"version":1,"creatives":[{"id":"orbit-hopper-1","video":"promo/orbit-hopper.webm","videoUrl":")" + base + kVideoPath +
           R"(","clickUrl":")" + base + R"(/click/orbit-hopper-1","impressionUrl":"","label":"orbit-hopper-1",)" +
           R"("game":{"appStoreId":1000000002,"name":"Orbit Hopper","schemeName":"OrbitHopper","urlScheme":"orbithopper"}}]})";
}

// Still frames of one picture: whenever the player's screenshot falls, the creative looks the same.
std::string Video()
{
    webm_fixture::Spec spec;
    spec.width = 200;
    spec.height = 200;
    spec.frames = 1;
    spec.textured = true;
    const std::vector<uint8_t> bytes = webm_fixture::Build(spec);
    return std::string(bytes.begin(), bytes.end());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (strcmp(argv[1], "serve") != 0 && strcmp(argv[1], "refuse") != 0))
    {
        fprintf(stderr, "usage: crosspromo_server serve|refuse <player> [arguments...]\n");
        return 2;
    }
    const bool refuse = strcmp(argv[1], "refuse") == 0;
    const std::string video = refuse ? std::string() : Video();
    std::string base;
    testing_http::Server server([&](const testing_http::Request& request) {
        testing_http::Reply reply;
        if (refuse)
            reply.status = "503 Service Unavailable";
        else if (request.path.rfind("/v1/", 0) == 0 && request.path.find("/merrow-crosspromo") != std::string::npos)
        {
            reply.headers.push_back({"Content-Type", "application/json"});
            reply.body = Configuration(base);
        }
        else if (request.path == kVideoPath)
        {
            reply.headers.push_back({"Content-Type", "video/webm"});
            reply.body = video;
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
