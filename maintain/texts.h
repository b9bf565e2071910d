// The texts maintain shows, in one place.
#pragma once

namespace maintain {

inline constexpr char TEXT_DIALOG_TITLE[] = "Program Maintenance";
inline constexpr char TEXT_SUBTITLE[] = "Modify, repair, or remove the program.";
inline constexpr char TEXT_MODIFY[] = "&Modify";
inline constexpr char TEXT_MODIFY_INFO[] =
    "Change which program features are installed. This option displays the Custom Selection "
    "dialog where you can change the ways features are installed.";
inline constexpr char TEXT_REPAIR[] = "Re&pair";
inline constexpr char TEXT_REPAIR_INFO[] =
    "Repair errors in the program. This option fixes missing or corrupt files, shortcuts, and "
    "registry entries.";
inline constexpr char TEXT_REMOVE[] = "&Remove";
inline constexpr char TEXT_REMOVE_INFO[] = "Remove this program from your computer.";
inline constexpr char TEXT_MESSAGE_PLACEHOLDER[] = "Main Message Goes Here";
inline constexpr char TEXT_NEXT[] = "&Next >";
inline constexpr char TEXT_CANCEL[] = "&Cancel";
inline constexpr char TEXT_CLOSE[] = "&Close";

inline constexpr char TEXT_REMOVING[] = "The uninstall program will now run.";
inline constexpr char TEXT_MODIFYING[] = "Modifying installation...";
inline constexpr char TEXT_REPAIRING[] = "Repairing program...";
inline constexpr char TEXT_REPAIR_COMPLETE[] = "Repair complete. Click Close to exit this program.";

inline constexpr char TEXT_UNINSTALL_CAPTION[] = "Uninstall";
inline constexpr char TEXT_NO_INSTALLER[] = "Unable to locate install program.";
inline constexpr char TEXT_NO_UNINSTALLER[] =
    "Unable to locate uninstall program. Please contact your software vendor.";
// A program that is there but cannot be started (not executable, say).
inline constexpr char TEXT_INSTALLER_NOT_STARTED[] = "Unable to start install program.";
inline constexpr char TEXT_UNINSTALLER_NOT_STARTED[] = "Unable to start uninstall program.";

}  // namespace maintain
