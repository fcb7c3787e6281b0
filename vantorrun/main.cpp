// vantorrun: the machine of the graphical program without a window, at full speed, driven by
// a script of steps; the exit status tells whether every step passed.
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "common/errors.h"
#include "debugger/debugSession.h"
#include "recorder/mediaWriter.h"
#include "recorder/videoRecorder.h"
#include "recorder/wavRecorder.h"
#include "system/mainApple.h"
#include "system/options.h"
#include "vantorrun/runner.h"
#include "vantorrun/script.h"

namespace {

// Private copies of the disk images for -discardWrites, removed at the end.
class scratchImages {
  public:
    ~scratchImages() {
        if (folder.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // The name of a copy of `image` under the same file name, so that its format is
    // recognised as before. Images of the store and of the network are never written.
    std::string copyOf(const std::string& image) {
        if (image.empty() || image.rfind("<internal>/", 0) == 0 || image.rfind("http://", 0) == 0 ||
            image.rfind("https://", 0) == 0) {
            return image;
        }
        std::error_code ec;
        if (!std::filesystem::is_regular_file(image, ec)) return image;  // the loader says why
        if (folder.empty()) {
            std::string tmpl =
                (std::filesystem::temp_directory_path(ec) / "vantorrun-XXXXXX").string();
            std::vector<char> buf(tmpl.begin(), tmpl.end());
            buf.push_back(0);
            if (!mkdtemp(buf.data()))
                throw startupError("Cannot create a folder for the disk copies");
            folder = buf.data();
        }
        std::filesystem::path sub = std::filesystem::path(folder) / std::to_string(count++);
        std::filesystem::create_directory(sub, ec);
        std::filesystem::path copy = sub / std::filesystem::path(image).filename();
        if (ec || !std::filesystem::copy_file(image, copy, ec) || ec) {
            throw startupError("Cannot copy " + image + " for -discardWrites");
        }
        std::filesystem::permissions(
            copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, ec);
        made.emplace_back(copy.string(), image);
        return copy.string();
    }

    // Each copy with the image it copies.
    std::vector<std::pair<std::string, std::string>> made;

  private:
    std::string folder;
    int count = 0;
};

std::string readScript(const std::string& name) {
    try {
        return readScriptFile(name);
    } catch (const scriptError& e) {
        throw startupError(std::string("vantorrun: ") + e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> stepArgs;
    std::string* scriptFile = nullptr;
    bool* discardWrites = nullptr;
    std::string* wavOption = nullptr;
    std::string wavFile;
    std::string* recordOption = nullptr;
    std::string recordFile;
    recordFormatOption recordFormats;
    recordFormat recordAs = recordFormat::mkv;
    // The option's value lives in the option table, which ends with MainApple.
    bool discarding = false;
    bool regulated = false;
    std::vector<step> steps;
    scratchImages scratch;

    // A closed pipe on standard output fails the text step with its message instead of
    // ending the run by the signal; a file past the size limit fails its write (EFBIG), which
    // the writers report and clean up after, as for a full disk.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);

    mainAppleExtension extension;
    extension.program = "vantorrun";
    // A run depends on its options only: no user's settings or ROMs unless named.
    extension.userFiles = false;
    extension.helpFooter = stepsHelp();
    extension.addOptions = [&](optionSet& opts) {
        opts.addString("step", "",
                       "a step of the script; give one -step per step, they run in order after "
                       "those of -script");
        opts.onEachValue("step", [&](const std::string& v) { stepArgs.push_back(v); });
        scriptFile = &opts.addString(
            "script", "", "file of steps, one a line, # for comments; - for standard input");
        discardWrites = &opts.addBool(
            "discardWrites", false,
            "keep the writes to the disk images in memory: the image files are only read");
        wavOption = &opts.addString("wav", "",
                                    "write the run's sound to a file, 48 kHz 16-bit stereo WAV "
                                    "in emulated time");
        recordOption = &opts.addString(
            "record", "",
            "record the run's picture and sound to a file (frames at the machine's 60 Hz, "
            "48 kHz sound as -wav mixes it) in emulated time; its container is that of "
            "-recordFormat, else of the file's extension (.mkv, .mp4, .webm), else mkv");
        recordFormats.add(opts);
    };
    extension.parsed = [&](optionSet& opts, const std::vector<std::string*>& images) {
        // Full speed unless a speed is asked for.
        regulated = opts.isSet("mhz");
        std::string text = scriptFile->empty() ? "" : readScript(*scriptFile);
        try {
            steps = parseScript(*scriptFile, text, stepArgs);
        } catch (const scriptError& e) {
            throw startupError(std::string("vantorrun: ") + e.what());
        }
        // A run without a step would check nothing and pass; -dumpChars and -listRoms only
        // print.
        if (steps.empty() && !opts.isTrue("dumpChars") && !opts.isTrue("listRoms")) {
            throw startupError(
                "vantorrun: no step to run: give them with -step or -script (-step 'wait 1' "
                "runs one second with no check, -step 'exit 0' ends at once)");
        }
        discarding = *discardWrites;
        wavFile = *wavOption;
        recordFile = *recordOption;
        // -recordFormat, else the file's extension, else Matroska.
        std::optional<recordFormat> asked = recordFormats.parsed(opts);
        if (!asked) asked = recordFormatOfFile(recordFile);
        recordAs = asked.value_or(recordFormat::mkv);
        if (discarding) {
            for (std::string* image : images) *image = scratch.copyOf(*image);
        }
    };

    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
    std::unique_ptr<Apple2> a;
    int status = runMainApple(args, a, extension);
    if (!a) return status;
    a->scratchImages = scratch.made;
    a->discardWrites = discarding;
    if (!regulated) a->cycleDurationNs = 0;

    std::unique_ptr<wavRecorder> wav;
    if (!wavFile.empty()) {
        try {
            wav = std::make_unique<wavRecorder>(wavFile);
        } catch (const startupError& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        a->SetSpeakerProvider(wav.get());
    }
    // The recording's sound is the mix of -wav: the same mixer when both are asked for.
    std::unique_ptr<wavRecorder> recordSound;
    std::unique_ptr<videoRecorder> record;
    if (!recordFile.empty()) {
        try {
            if (!wav) {
                recordSound = std::make_unique<wavRecorder>("");
                a->SetSpeakerProvider(recordSound.get());
            }
            record =
                std::make_unique<videoRecorder>(recordFile, recordAs, wav ? *wav : *recordSound);
        } catch (const startupError& e) {
            std::fprintf(stderr, "vantorrun: %s\n", e.what());
            return 1;
        }
    }

    bool debugSteps = false;
    for (const step& s : steps) debugSteps = debugSteps || needsDebugger(s.kind);
    std::unique_ptr<debugSession> debugging;
    try {
        debugging = openDebugSession(*a, a->symbolFiles, a->debugPort, debugSteps);
    } catch (const startupError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    scriptRunner runner(*a, regulated);
    runner.wav = wav.get();
    runner.record = record.get();
    if (debugging) runner.attach(debugging->dbg.get());
    return runner.run(steps);
}
