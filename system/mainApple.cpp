// Start-up of the graphical program: options, model, ROMs, character generator and the
// cards, in a fixed order.
#include "system/mainApple.h"

#include <cstdio>

#include "common/errors.h"
#include "floppy/floppyStartup.h"
#include "machine/characterGenerator.h"
#include "resources/resources.h"
#include "system/assembly.h"
#include "system/cardTable.h"
#include "system/configFile.h"
#include "system/machineState.h"
#include "system/models.h"
#include "system/options.h"
#include "system/romFolder.h"

namespace {

const char* const defaultRom = "<default>";
const char* const modelNames = "2plus, 2e, 2enh, base64a";
constexpr int ramWorksMaxKB = 16384;
constexpr int ramWorksBankKB = 64;

}  // namespace

std::unique_ptr<Apple2> MainApple(const std::vector<std::string>& args,
                                  const mainAppleExtension& extension) {
    optionSet opts(extension.program, "disk or hard disk image");
    // The slot options of the card table, in the order of this list, with their values.
    std::vector<std::pair<const slotCard*, int*>> slotOptions;
    auto slotOption = [&](const char* option) -> int& {
        const slotCard& c = slotCardFor(option);
        int& value = addSlotCardOption(opts, c);
        slotOptions.emplace_back(&c, &value);
        return value;
    };
    // The value of a card's slot option; its fixed slot for a card without one.
    auto slotValue = [&](const slotCard& c) {
        for (const auto& [card, value] : slotOptions)
            if (card == &c) return *value;
        return c.defaultSlot;
    };
    std::string& romFile = opts.addString("rom", defaultRom, "main rom file");
    std::string& diskRomFile =
        opts.addString("diskRom", "<internal>/DISK2.rom", "rom file for the disk drive controller");
    int& disk2Slot = slotOption("disk2Slot");
    std::string& diskImage =
        opts.addString("disk", "<internal>/dos33.dsk", "file to load on the first disk drive");
    std::string& diskBImage = opts.addString("diskb", "", "file to load on the second disk drive");
    std::string& wozImage = opts.addString("woz", "", "show WOZ file information");
    std::string& hardDiskImage = opts.addString(
        "hd", "", "file to load on the boot hard disk (slot 7, or the slot of -hdSlot)");
    int& hardDiskSlot = slotOption("hdSlot");
    std::string& smartPortImage =
        opts.addString("disk35", "", "file to load on the SmartPort disk (slot 5)");
    // The keys that toggle a setting exist in the window program only.
    const bool window = extension.program == "vantorsdl";
    double& cpuMhz = opts.addFloat("mhz", 1.0227142857142857,
                                   std::string("cpu speed in Mhz, use 0 for full speed.") +
                                       (window ? " Use F5 to toggle." : ""));
    std::string& charRomFile =
        opts.addString("charRom", defaultRom, "rom file for the character generator");
    int& languageCardSlot = slotOption("languageCardSlot");
    int& saturnCardSlot = slotOption("saturnCardSlot");
    int& vidHDSlot = slotOption("vidHDSlot");
    int& fastChipSlot = slotOption("fastChipSlot");
    int& memoryExpSlot = slotOption("memoryExpSlot");
    int& ramWorksKB = opts.addInt("ramworks", 8192,
                                  "memory to use with RAMWorks card, 0 for no card, max is 16384");
    int& thunderClockCardSlot = slotOption("thunderClockCardSlot");
    int& mockingboardSlot = slotOption("mockingboardSlot");
    int& mouseSlot = slotOption("mouseSlot");
    int& serialSlot = slotOption("serialSlot");
    int& serialPort = opts.addInt(
        "serialPort", -1,
        "TCP port on 127.0.0.1 for the serial card's line, 0 for any free port. -1 for none");
    std::string& serialFile =
        opts.addString("serialFile", "", "file that takes what the serial card sends");
    int& printerSlot = slotOption("printerSlot");
    std::string& printerFile =
        opts.addString("printerFile", "printer.txt", "file the printer card's output goes to");
    int& noSlotClock = opts.addInt(
        "nsc", -1, "add a DS1216 No-Slot-Clock on the main ROM (use 0) or a slot ROM. -1 for none");
    bool& mono =
        opts.addBool("mono", false,
                     std::string("emulate a green phosphor monitor instead of a NTSC color TV.") +
                         (window ? " Use F6 to toggle." : ""));
    bool& rgbCard =
        opts.addBool("rgb", true, "emulate the RGB modes of the 80col RGB card for DHGR");
    bool& fastDisk = opts.addBool("fastDisk", true, "set fast mode when the disks are spinning");
    bool& panicSS =
        opts.addBool("panicSS", false, "panic if a not implemented soft switch is used");
    opts.addAlias("panicss", "panicSS");  // the console program's spelling
    bool& hardwareReset = opts.addBool(
        "hardwareReset", false,
        "Ctrl-Reset also resets the memory switches and the cards, as the RESET line does");
    bool& traceCpu =
        opts.addBool("traceCpu", false, "dump to the console the CPU execution operations");
    bool& traceSS = opts.addBool("traceSS", false, "dump to the console the soft switch calls");
    bool& traceSSReg =
        opts.addBool("traceSSReg", false, "dump to the console the soft switch registrations");
    bool& traceHD = opts.addBool("traceHD", false, "dump to the console the hd/SmartPort commands");
    bool& dumpChars = opts.addBool("dumpChars", false, "shows the character map");
    std::string& model = opts.addString(
        "model", "2enh", "set base model. Models available 2plus, 2e, 2enh, base64a");
    bool& profile = opts.addBool(
        "profile", false,
        "write a CPU profile of the run to a file, for later analysis with the profiler's viewer");
    bool& undocumented = opts.addBool(
        "undocumented", false,
        "run the undocumented opcodes of the NMOS 6502 (not on the 65C02 of the enhanced //e)");
    bool& exactCycles = opts.addBool(
        "exactCycles", false,
        "every instruction takes the cycles of the chip: taken branches, page crossings, the "
        "65C02's decimal mode");
    std::vector<std::string> symbolFiles;
    opts.addString("symbols", "",
                   "label file of ld65 (-Ln) or debug file of ld65 (--dbgfile) for the debugger; "
                   "give one -symbols per file");
    opts.onEachValue("symbols", [&](const std::string& v) { symbolFiles.push_back(v); });
    int& debugPort =
        opts.addInt("debugPort", 0,
                    "port on 127.0.0.1 where the debugger takes commands, one a line. 0 for none");
    bool& traceMLI = opts.addBool(
        "traceMLI", false,
        "dump to the console the calls to ProDOS machine language interface calls to $BF00");

    std::string& romPath =
        opts.addString("romPath", "",
                       "folder of ROM dumps, each recognised by its content whatever its name; "
                       "\"\" for none");
    bool& listRoms = opts.addBool(
        "listRoms", false,
        "list the file that serves each ROM image of the machine and the ROM folder's others");
    std::string& configFile =
        opts.addString("config", "", "configuration file: one name = value a line, # comments");
    bool& noConfig = opts.addBool("noConfig", false, "read no configuration file");
    const bool userFiles = extension.userFiles;
    opts.describeDefault("diskRom",
                         "the ROM folder's dump when it holds one, else \"<internal>/DISK2.rom\"");
    opts.describeDefault(
        "romPath",
        userFiles ? "$XDG_DATA_HOME/vantor/roms, or ~/.local/share/vantor/roms" : "none");
    opts.describeDefault("config", userFiles ? "$XDG_CONFIG_HOME/vantor/vantor.conf, or "
                                               "~/.config/vantor/vantor.conf"
                                             : "none");

    opts.describeDefault(
        "rom",
        "\"<default>\": the model's own, the ROM folder's dump when it holds one, else "
        "<internal>/Apple2e_Enhanced.rom for 2enh, "
        "<internal>/Apple2e.rom for 2e, <internal>/Apple2_Plus.rom for 2plus, the six pieces "
        "<internal>/BASE64A_D0.BIN to BASE64A_F8.BIN for base64a");
    opts.describeDefault("charRom",
                         "\"<default>\": the model's own, the ROM folder's dump when it holds "
                         "one, else <internal>/Apple IIe Video Enhanced - "
                         "342-0265-A - 2732.bin for 2enh, <internal>/Apple IIe Video "
                         "Unenhanced - 342-0133-A - 2732.bin for 2e, "
                         "<internal>/Apple2rev7CharGen.rom for 2plus, "
                         "<internal>/BASE64A_ROM7_CharGen.BIN for base64a");

    if (extension.addOptions) extension.addOptions(opts);
    opts.helpFooter = extension.helpFooter;

    auto romFolder = [&] {
        return opts.isSet("romPath") ? romPath : userFiles ? defaultRomFolder() : "";
    };
    std::vector<std::string> positional;
    try {
        positional = opts.parse(args);
    } catch (const optionExit& e) {
        if (e.status != 0) throw;
        // The folder of a -romPath wherever it stands: the rest parsed without the request.
        std::vector<std::string> rest;
        for (const std::string& arg : args) {
            if (arg != "-h" && arg != "-help" && arg != "--help" && arg != "--h")
                rest.push_back(arg);
        }
        try {
            opts.parse(rest);
        } catch (const optionExit&) {
        }
        // Between the options and the program's footer.
        std::string text = e.what();
        text.insert(text.size() - opts.helpFooter.size(),
                    romFolderHelp(scanRomFolder(romFolder())));
        throw optionExit(0, text);
    }
    readStartupConfig(opts, configFile, noConfig, userFiles);

    // Values the machine cannot represent are refused before anything is built.
    for (const auto& [card, value] : slotOptions) checkSlotOption(*value, card->option);
    checkSlotOption(noSlotClock, "nsc");
    checkSlotOption(mockingboardSlot, "mockingboardSlot");
    if (mockingboardSlot == 0) throw startupError("The Mockingboard needs a slot from 1 to 7");
    checkSlotOption(mouseSlot, "mouseSlot");
    if (mouseSlot == 0) throw startupError("The mouse card needs a slot from 1 to 7");
    checkSlotOption(serialSlot, "serialSlot");
    if (serialSlot == 0) throw startupError("The serial card needs a slot from 1 to 7");
    checkSlotOption(printerSlot, "printerSlot");
    if (printerSlot == 0) throw startupError("The printer card needs a slot from 1 to 7");
    for (const char* name : {"serialPort", "serialFile", "printerFile"}) {
        const bool printer = name[0] == 'p';
        if (opts.isSet(name) && (printer ? printerSlot : serialSlot) < 1) {
            throw startupError(strprintf("-%s needs the card's slot: give -%s too", name,
                                         printer ? "printerSlot" : "serialSlot"));
        }
    }
    if (ramWorksKB < 0 || ramWorksKB > ramWorksMaxKB) {
        throw startupError(strprintf("RAMWorks size must be between 0 and %d", ramWorksMaxKB));
    }

    // One image may be given as an argument; the other drives have their options.
    if (positional.size() > 1) {
        throw startupError("Only one image can be given as an argument: " + positional[1] +
                           " comes after " + positional[0] +
                           " (name the others with -disk, -diskb, -hd or -disk35)");
    }
    // A positional image is a floppy when it looks like one, a hard disk otherwise.
    if (!positional.empty() && !positional[0].empty()) {
        if (isDiskette(positional[0])) {
            diskImage = positional[0];
        } else {
            hardDiskImage = positional[0];
        }
    }

    if (!wozImage.empty()) {
        showWozInfo(wozImage);
        return nullptr;
    }
    if (extension.parsed) {
        extension.parsed(opts, {&diskImage, &diskBImage, &hardDiskImage, &smartPortImage});
    }

    if (debugPort < 0 || debugPort > 65535)
        throw startupError(
            strprintf("The debugger's port must be between 1 and 65535, not %d", debugPort));
    // The ROM folder serves the images no option names.
    const romFolderScan roms = scanRomFolder(romFolder());
    // A folder not made yet holds nothing; a file named in its place is a mistake.
    if (roms.notFolder && opts.isSet("romPath"))
        throw startupError("ROM folder " + roms.folder + ": not a folder");
    auto fromFolder = [&](const char* option, std::string& value, romRole role) {
        if (opts.isSet(option)) return false;
        std::string file = roms.find(role, model);
        if (!file.empty()) value = file;
        return !file.empty();
    };
    const bool mainRomFromFolder = fromFolder("rom", romFile, romRole::mainRom);
    const bool charRomFromFolder = fromFolder("charRom", charRomFile, romRole::charRom);
    const bool diskRomFromFolder = fromFolder("diskRom", diskRomFile, romRole::diskRom);
    std::string thunderClockRom = "<internal>/ThunderclockPlusROM.bin";
    const bool thunderClockRomFromFolder =
        fromFolder("", thunderClockRom, romRole::thunderClockRom);
    const std::string mainRomGiven = romFile;

    auto a = std::make_unique<Apple2>();
    a->setup(!mono, cpuMhz, fastDisk, traceMLI);
    a->saveStateFile = &SaveMachineState;
    a->restoreStateFile = &RestoreMachineState;
    a->symbolFiles = symbolFiles;
    a->debugPort = debugPort;
    // What builds the same machine again, as given (before the model's defaults).
    a->startupConfig = {
        {"model", model},
        {"rom", romFile},
        {"charRom", charRomFile},
        {"diskRom", diskRomFile},
        {"disk2Slot", std::to_string(disk2Slot)},
        {"disk", diskImage},
        {"diskb", diskBImage},
        {"hd", hardDiskImage},
        {"hdSlot", std::to_string(hardDiskSlot)},
        {"disk35", smartPortImage},
        {"languageCardSlot", std::to_string(languageCardSlot)},
        {"saturnCardSlot", std::to_string(saturnCardSlot)},
        {"vidHDSlot", std::to_string(vidHDSlot)},
        {"fastChipSlot", std::to_string(fastChipSlot)},
        {"memoryExpSlot", std::to_string(memoryExpSlot)},
        {"ramworks", std::to_string(ramWorksKB)},
        {"thunderClockCardSlot", std::to_string(thunderClockCardSlot)},
        {"nsc", std::to_string(noSlotClock)},
        {"mhz", strprintf("%.17g", cpuMhz)},
        {"mono", mono ? "true" : "false"},
        {"rgb", rgbCard ? "true" : "false"},
        {"fastDisk", fastDisk ? "true" : "false"},
        {"panicSS", panicSS ? "true" : "false"},
    };
    // Only when set, so that the states of machines without it stay as they were.
    if (undocumented) a->startupConfig.emplace_back("undocumented", "true");
    // Only when on, so that the states saved without the option restore as before.
    if (hardwareReset) a->startupConfig.emplace_back("hardwareReset", "true");
    a->hardwareReset = hardwareReset;
    // Only when present, so that the states of machines without it stay as they were.
    if (mockingboardSlot > 0)
        a->startupConfig.emplace_back("mockingboardSlot", std::to_string(mockingboardSlot));
    if (mouseSlot > 0) a->startupConfig.emplace_back("mouseSlot", std::to_string(mouseSlot));
    // The same for the serial and printer cards; the files they write are the command line's.
    if (serialSlot > 0) {
        a->startupConfig.emplace_back("serialSlot", std::to_string(serialSlot));
        a->startupConfig.emplace_back("serialPort", std::to_string(serialPort));
    }
    if (printerSlot > 0) a->startupConfig.emplace_back("printerSlot", std::to_string(printerSlot));
    if (exactCycles) a->startupConfig.emplace_back("exactCycles", "true");

    // The flags must be in place before the first soft switch is registered.
    a->io->setTrace(traceSS);
    a->io->setTraceRegistrations(traceSSReg);
    a->io->setPanicNotImplemented(panicSS);
    a->setProfiling(profile);

    charColumnMap columnMap = nullptr;
    int charGenPage = 0;
    if (model == "2plus") {
        setApple2plus(*a);
        if (romFile == defaultRom) romFile = "<internal>/Apple2_Plus.rom";
        if (charRomFile == defaultRom) charRomFile = "<internal>/Apple2rev7CharGen.rom";
        columnMap = charGenColumnsMap2Plus;
        vidHDSlot = -1;
    } else if (model == "2e") {
        setApple2e(*a);
        if (romFile == defaultRom) romFile = "<internal>/Apple2e.rom";
        if (charRomFile == defaultRom) {
            charRomFile = "<internal>/Apple IIe Video Unenhanced - 342-0133-A - 2732.bin";
        }
        columnMap = charGenColumnsMap2e;
    } else if (model == "2enh") {
        setApple2eEnhanced(*a);
        if (romFile == defaultRom) romFile = "<internal>/Apple2e_Enhanced.rom";
        if (charRomFile == defaultRom) {
            charRomFile = "<internal>/Apple IIe Video Enhanced - 342-0265-A - 2732.bin";
        }
        columnMap = charGenColumnsMap2e;
    } else if (model == "base64a") {
        setBase64a(*a);
        if (romFile == defaultRom) {
            loadBase64aRom(a.get());
            romFile = "";
        } else if (mainRomFromFolder) {
            loadBase64aRomImage(a.get(), romFile);  // the dump of its four pages
            romFile = "";
        }
        if (charRomFile == defaultRom) {
            // The clone's character ROM starts on its second page.
            charRomFile = "<internal>/BASE64A_ROM7_CharGen.BIN";
            charGenPage = 1;
        }
        columnMap = charGenColumnsMapBase64a;
        vidHDSlot = -1;
    } else {
        throw startupError("Model not supported: " + model + " (" + modelNames + ")");
    }

    // One card a slot, before any card is built.
    const cardMedia media{diskRomFile, diskImage,       diskBImage, hardDiskImage, smartPortImage,
                          traceHD,     thunderClockRom, serialPort, serialFile,    printerFile};
    slotClaims slots;
    for (const slotCard& c : slotCards)
        slots.claim(c, slotCardSlot(c, slotValue(c), media), slotValue(c));

    // Which file serves each image, for -listRoms and the window's title.
    {
        using from = romUse::source;
        auto source = [&](const char* option, bool folder) {
            return *option && opts.isSet(option) ? from::option
                   : folder                      ? from::folder
                                                 : from::builtIn;
        };
        const std::string mainRomShown = mainRomGiven != defaultRom ? mainRomGiven
                                         : romFile.empty()
                                             ? "<internal>/BASE64A_D0.BIN to BASE64A_F8.BIN"
                                             : romFile;
        std::vector<romUse> uses = {
            {"main ROM (" + a->Name + ")", mainRomShown, source("rom", mainRomFromFolder), "-rom"},
            {"character ROM", charRomFile, source("charRom", charRomFromFolder), "-charRom"},
        };
        if (disk2Slot > 0) {
            uses.push_back({strprintf("Disk II PROM (slot %d)", disk2Slot), diskRomFile,
                            source("diskRom", diskRomFromFolder), "-diskRom"});
        }
        if (thunderClockCardSlot > 0) {
            uses.push_back({strprintf("ThunderClock Plus ROM (slot %d)", thunderClockCardSlot),
                            thunderClockRom, source("", thunderClockRomFromFolder), ""});
        }
        if (memoryExpSlot >= 0) {
            uses.push_back({strprintf("Memory Expansion card ROM (slot %d)", memoryExpSlot),
                            "<internal>/MemoryExpansionCard-341-0344a.bin", from::builtIn, ""});
        }
        if (listRoms) {
            std::fputs(romListing(roms, uses).c_str(), stdout);
            return nullptr;
        }
        a->firmwareDescription = describeFirmware(uses);
    }

    a->cpu->SetTrace(traceCpu);
    if (undocumented) enableUndocumentedOpcodes(*a->cpu);
    if (exactCycles) enableExactCycles(*a->cpu);

    if (!romFile.empty()) LoadRom(*a, romFile);

    a->cg = newCharacterGenerator(charRomFile, columnMap);
    a->cg->setPage(charGenPage);

    // The cards of the card table, in its order, each in a slot of its own (checked above).
    for (const slotCard& c : slotCards) {
        int slot = slotCardSlot(c, slotValue(c), media);
        if (slot >= 0) c.build(*a, slot, media);
    }
    if (ramWorksKB != 0) {
        if (ramWorksKB % ramWorksBankKB != 0) {
            throw startupError("Ramworks size must be a multiple of 64");
        }
        // One auxiliary bank per 64 KB. The ][+ and the Base 64A get the banks and the bank
        // register too, though nothing routes their processor to auxiliary memory.
        AddRAMWorks(*a, ramWorksKB / ramWorksBankKB);
    }
    if (rgbCard) AddRGBCard(*a);
    // The No-Slot-Clock goes in front of a ROM that is already in place.
    if (noSlotClock == 0) AddNoSlotClock(*a);
    if (noSlotClock > 0) AddNoSlotClockInCard(*a, noSlotClock);

    if (dumpChars) {
        a->cg->Dump();
        return nullptr;
    }
    a->recordPowerOn();
    return a;
}

int runMainApple(const std::vector<std::string>& args, std::unique_ptr<Apple2>& machine,
                 const mainAppleExtension& extension) {
    machine.reset();
    try {
        machine = MainApple(args, extension);
        std::fflush(stdout);
        return 0;
    } catch (const optionExit& e) {
        std::fflush(stdout);
        std::FILE* out = e.status == 0 ? stdout : stderr;
        std::fputs(e.what(), out);
        std::fflush(out);
        return e.status;
    } catch (const startupError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const programStop& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

int runMainApple(int argc, char** argv, std::unique_ptr<Apple2>& machine) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
    return runMainApple(args, machine);
}
