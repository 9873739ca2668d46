#include "app/MacFolderPanel.h"

#import <AppKit/AppKit.h>

// Written against AppKit's documented NSOpenPanel; only a Mac can confirm that the panel comes
// up in front of the skills sheet (a Qt window-modal sheet), shows the message above the
// folders, and hands the keyboard back to the sheet once it closes.

namespace orvek::app {
namespace {

// Autoreleased; the pool around the panel ends its life (the file is compiled with ARC).
NSString* toNSString(const std::string& text) {
    NSString* converted = [NSString stringWithUTF8String:text.c_str()];
    return converted != nil ? converted : @"";
}

} // namespace

std::optional<std::filesystem::path>
MacFolderPanel::chooseFolder(const setup::FolderPanelRequest& request) {
    std::optional<std::filesystem::path> folder;
    @autoreleasepool {
        NSOpenPanel* panel = [NSOpenPanel openPanel];
        panel.canChooseFiles = NO;
        panel.canChooseDirectories = YES;
        panel.allowsMultipleSelection = NO;
        // The user picks where a new folder goes: making that place here spares leaving the
        // wizard for Finder.
        panel.canCreateDirectories = YES;
        panel.resolvesAliases = YES;
        // Recent macOS releases draw open panels without a title bar; the message is what the
        // user always reads, and the title serves where one is drawn (a Mac confirms which).
        panel.title = toNSString(request.title);
        panel.message = toNSString(request.message);
        panel.prompt = toNSString(request.confirm);
        if ([panel runModal] == NSModalResponseOK) {
            NSURL* chosen = panel.URLs.firstObject;
            // Copied out before the pool releases the URL that owns these bytes.
            if (chosen != nil && chosen.fileURL)
                folder = std::filesystem::path(chosen.fileSystemRepresentation);
        }
    }
    return folder;
}

} // namespace orvek::app
