#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace vidora::app {

namespace {

// The exit code of a command line that could not be understood.
constexpr int kUsageError = 2;

std::string BaseName(const char* path) {
    const std::string p = path != nullptr ? path : "";
    const size_t slash = p.find_last_of('/');
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    return name.empty() ? std::string("vidora") : name;
}

// `name` made absolute against the current folder, with "." steps dropped.
// ".." is kept: through a symbolic link it does not mean the folder above.
std::string Absolute(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(name), ec);
    if (ec)
        return name;
    fs::path clean;
    for (const fs::path& part : full)
        if (part != ".")
            clean /= part;
    // A name that ends in "/" keeps it: the device reports a folder as such.
    std::string out = clean.string();
    if (name.size() > 1 && name.back() == '/' && (out.empty() || out.back() != '/'))
        out += '/';
    return out;
}

// The arguments that are file names, as they came: everything after the
// first "--", and before it everything that is not an option ("-" alone is a
// name). None of the options takes a value, so no name follows an option.
std::vector<std::string> RawNames(int argc, const char* const* argv) {
    std::vector<std::string> names;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && a.size() > 1 && a[0] == '-')
            continue;
        names.push_back(a);
    }
    return names;
}

} // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv, const std::string& version) {
    CommandLine line;
    const std::string program = BaseName(argc > 0 ? argv[0] : nullptr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Vidora plays video and sound files."));
    // Long options only with two dashes; -hv is -h and -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption showVersion({QStringLiteral("v"), QStringLiteral("version")},
                                         QStringLiteral("Show the version and exit."));
    const QCommandLineOption noSandbox(
        QStringLiteral("no-sandbox"),
        QStringLiteral("Do not restrict the program's own file and network access; for "
                       "debugging."));
    parser.addOption(help);
    parser.addOption(showVersion);
    parser.addOption(noSandbox);
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("Media files: the first is opened and played, the others are added to "
                       "the playlist. Arguments after -- are file names even when they begin "
                       "with -."),
        QStringLiteral("[FILE...]"));

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Qt's own usage line names no program before an application object
    // exists; the first line is ours.
    QString usage = parser.helpText();
    usage = QStringLiteral("Usage: %1 [options] [FILE...]").arg(QString::fromLocal8Bit(program)) +
            usage.mid(usage.indexOf(QLatin1Char('\n')));

    if (!parser.parse(arguments)) {
        line.exitNow = true;
        line.exitCode = kUsageError;
        line.err = program + ": " + parser.errorText().toStdString() + "\n" + usage.toStdString();
        return line;
    }
    if (parser.isSet(help)) {
        line.exitNow = true;
        line.out = usage.toStdString();
        return line;
    }
    if (parser.isSet(showVersion)) {
        line.exitNow = true;
        line.out = "Vidora " + version + "\n";
        return line;
    }
    line.noSandbox = parser.isSet(noSandbox);
    for (const std::string& name : RawNames(argc, argv))
        line.files.push_back(Absolute(name));
    return line;
}

int Report(const CommandLine& line) {
    if (!line.out.empty())
        std::fputs(line.out.c_str(), stdout);
    if (!line.err.empty())
        std::fputs(line.err.c_str(), stderr);
    std::fflush(stdout);
    return line.exitCode;
}

} // namespace vidora::app
