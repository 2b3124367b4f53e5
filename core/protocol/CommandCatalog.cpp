/*
 * Holds the table of known commands and answers questions about payload lengths from it.
 * commandSpec finds the row of a command, canFdLength and canFdDlcForLength convert between DLC
 * codes and byte counts, and the two validators combine these to judge a length. Requests are
 * judged strictly and replies loosely: an unknown command is refused as a request but accepted as
 * a reply. All data is constant, so the functions share no changing state and need no order of
 * calls.
 */
#include "core/protocol/CommandCatalog.h"

#include <algorithm>
#include <array>

namespace fenmoor {

namespace {

// Its meaning depends on the column: no single request length (command 29), no declared reply
// length (command 21), or, in the last column, no alternate reply length.
constexpr auto none = std::nullopt;
constexpr CommandKind base = CommandKind::Base;
constexpr CommandKind extended = CommandKind::Extended;
constexpr CommandKind endOfLine = CommandKind::EndOfLineTest;
// Marks rows whose sources disagree on the reply length. The kind has an effect:
// validResponsePayload lowers its limit only for these rows.
constexpr CommandKind inconsistent = CommandKind::InconsistentReply;

// Lengths are DLC codes, not byte counts (DLC 10 = 16 bytes, 11 = 20, 12 = 24,
// 13 = 32, 14 = 48, 15 = 64).
constexpr std::array<CommandSpec, 53> catalogue{{
    {55, "CAN_CMD_DRIVE_FEATURES", 0, 4, 4, extended, "fixed tag, extension revision and feature bits", none},
    {56, "CAN_CMD_STOP_DEMAND", 10, 4, 4, extended, "zero demand, returns status, timeout and stopped-session token",
     none},
    {57, "CAN_CMD_CAPTURE_HOME", 4, 1, 1, extended, "capture both encoders, disarm, persist while stationary", none},
    {58, "CAN_CMD_STOP_HEARTBEAT", 2, 2, 2, extended, "only valid in the matching zero-demand session", none},
    {44, "CAN_CMD_SYSTEM_READ", 4, 12, 24, base, "config schema1 id/token/value/range/default", none},
    {45, "CAN_CMD_SYSTEM_WRITE", 8, 12, 24, base, "disabled only; F32 value and readback", none},
    {46, "CAN_CMD_SYSTEM_ACTION", 4, 8, 8, base, "deferred main-loop save or reset whitelist; preserves calibration",
     none},
    {1, "CAN_CMD_MOTOR_DISABLE", 0, 1, 1, base, "0 means success", none},
    {2, "CAN_CMD_MOTOR_ENABLE", 0, 2, 2, base, "uint16 error word", none},
    {3, "CAN_CMD_MOTOR_CALIBRATION", 0, 2, 2, base, "ACK starts calibration; command 31 reports progress", none},
    {4, "CAN_CMD_MOTOR_CONTROL", 10, 10, 16, base,
     "3 float + 2 uint16; serialized in the legacy Windows program's little-endian byte order", none},
    {5, "CAN_CMD_MOTOR_RESET", 0, 1, 1, base, "0 means success", none},
    {6, "CAN_CMD_SET_HOME", 0, 1, 1, base, "0 success; 1 invalid running/state condition; 2 repeated within 0.5 s",
     none},
    {7, "CAN_CMD_SET_GEAR", 4, 4, 4, base, "float gear ratio", none},
    {8, "CAN_CMD_SET_ID", 1, 1, 1, base, "uint8 motor ID", none},
    {9, "CAN_CMD_SET_CAN_TIMEOUT", 1, 1, 1, base, "uint8 timeout in ms", none},
    {10, "CAN_CMD_SET_BANDWIDTH", 2, 2, 2, base, "uint16 current-loop bandwidth in Hz", none},
    {11, "CAN_CMD_SET_LIMIT_CURRENT", 2, 2, 2, base, "uint16 limit value x10", none},
    {12, "CAN_CMD_SET_UNDER_VOLTAGE", 2, 2, 2, base, "uint16 voltage x10", none},
    {13, "CAN_CMD_SET_OVER_VOLTAGE", 2, 2, 2, base, "uint16 voltage x10", none},
    {14, "CAN_CMD_SET_MOTOR_TEMPERATURE", 2, 2, 2, base, "uint16 temperature x10", none},
    {15, "CAN_CMD_SET_DRIVE_TEMPERATURE", 2, 1, 2, inconsistent,
     "V3 table declares response DLC 1 but also declares a uint16 payload", 2},
    {16, "CAN_CMD_SAVE_CONFIG", 0, 1, 1, base, "0 success; 1 failure", none},
    {17, "CAN_CMD_ERROR_RESET", 0, 1, 1, base, "0 means success", none},
    {18, "CAN_CMD_WRITE_APP_BACK_START", 0, 1, 1, base, "0 erase success; 1 failure", none},
    {19, "CAN_CMD_WRITE_APP_BACK", 8, 1, 1, base, "8-byte firmware block; legacy flow does not await each ACK", none},
    {20, "CAN_CMD_CHECK_APP_BACK", 8, 1, 1, inconsistent,
     "V3 response DLC 1; deployed legacy constant says 2 but runtime only reads byte0", 2},
    {21, "CAN_CMD_DFU_START", 0, none, 1, inconsistent,
     "legacy response DLC is not declared although parser reads byte0", none},
    {22, "CAN_CMD_GET_FW_VERSION", 0, 4, 4, inconsistent,
     "V3 response DLC 4; deployed legacy constant says 2 while runtime reads four bytes", 2},
    {23, "CAN_CMD_GET_STATUSWORD", 0, 2, 2, base, "uint16 status word; see StatusWordCatalog", none},
    {24, "CAN_CMD_GET_CONFIG", 0, 11, 18, base, "20-byte CAN FD payload; 18 defined bytes plus 2 reserved", none},
    {25, "CAN_CMD_OUT_ENCODER_CALIBRATION", 0, 2, 2, base, "0 starts calibration; non-zero is an error code", none},
    {26, "CAN_CMD_GET_OUT_ENCODER", 0, 4, 4, base, "float output encoder angle", none},
    {27, "CAN_CMD_STOP_GET_OUT_ENCODER_ANGLE", 0, 1, 1, base, "0 means success", none},
    {29, "CAN_CMD_GET_FAULT_LOG", none, 15, 64, extended, "fault log sequence-checked transfer", none},
    {28, "CAN_CMD_GET_CANID", 0, 0, 0, extended, "request uses the protocol's special target CAN ID 0x1f", none},
    {31, "CAN_CMD_CALIB_REPORT", 0, 8, 8, base,
     "receive-only staged calibration report; step 6 completes output calibration", none},
    {32, "CAN_CMD_SET_TEST_SCOPE", 10, 1, 1, endOfLine, "4 float thresholds; response 1 means accepted", none},
    {33, "CAN_CMD_SET_START_TEST", 0, 1, 1, endOfLine, "response 1 means accepted", 2},
    {34, "CAN_CMD_GET_TEST_STEP", 0, 1, 1, endOfLine, "uint8 step 1..7", none},
    {54, "CAN_CMD_GET_EOL_HISTORY", 0, 15, 64, endOfLine, "last committed EOL record", none},
    {35, "CAN_CMD_GET_TEST_DATA", 0, 13, 32, endOfLine, "8 legacy floats or 9 floats plus EOL metadata", 14},
    {36, "CAN_CMD_SET_CONTROL_MODE", 2, 3, 3, extended, "uint16 mode and uint8 status", none},
    {40, "CAN_CMD_SET_CONTROL_PARAM", 5, 6, 6, extended, "index, float and ACK status", none},
    {43, "CAN_CMD_GET_CONTROL_MODE", 0, 2, 2, extended, "uint16 actual control mode", none},
    {42, "CAN_CMD_GET_CONTROL_CONFIG", 0, 13, 28, extended, "mode and control configuration", none},
    {37, "CAN_CMD_SET_CANFD_DATA_RATE", 1, 1, 1, extended, "uint8 data bitrate in Mbps; only 5 or 8", none},
    {38, "CAN_CMD_GET_PHASE_ANGLE", 0, 8, 8, extended, "int32 UVW phase order and float electrical-angle offset", none},
    {39, "CAN_CMD_GET_ANGLE_ERROR", 6, 10, 16, extended,
     "reference angle, joint angle, angle error in radians and degrees", none},
    {50, "CAN_CMD_GET_Calibration", 0, 8, 8, extended, "int32 motor phase order and float electrical angle", none},
    {51, "CAN_CMD_GET_JOINTSTATUS", 0, 8, 8, extended, "uint16 joint state, uint16 fault code and float bus voltage",
     none},
    {52, "CAN_CMD_MOTOR_CONTROL_CR_ASU", 10, 11, 20, extended, "motion feedback plus bus voltage and fault code", none},
    {53, "CAN_CMD_GET_CANFD_TX_RX_COUNT", 0, 8, 8, extended, "uint32 RX count and uint32 TX count", none},
}};

// The index is the DLC code. Up to 8 it equals the byte count, after that the lengths grow in
// steps. The values must stay in ascending order, because canFdDlcForLength searches them with
// lower_bound.
constexpr std::array<int, 16> dlcLengths{0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

}  // namespace

// The span refers to constant data that lives as long as the program, so callers may keep it. The
// rows are not sorted by command number.
std::span<const CommandSpec> commandSpecs() { return catalogue; }

// Searches row by row, since the table starts with 55 and is not in numeric order; a binary search
// would miss entries. The result is null for an unknown command, otherwise a pointer that stays
// valid for the whole run. If a number appeared twice, the first row would win.
const CommandSpec* commandSpec(std::uint8_t command)
{
    const auto row = std::find_if(catalogue.begin(), catalogue.end(),
                                  [command](const CommandSpec& spec) { return spec.command == command; });
    return row == catalogue.end() ? nullptr : &*row;
}

// Codes above 15 give -1, which callers have to tell apart from the valid length 0.
int canFdLength(std::uint8_t dlc) { return dlc < dlcLengths.size() ? dlcLengths[dlc] : -1; }

// Rounds up to the next length CAN FD can carry: 8 gives DLC 8, 9 gives DLC 9 (12 bytes) and 18
// gives DLC 11 (20 bytes). 65 and more give -1. The encoder therefore has to pad the payload to
// the length of the returned code.
int canFdDlcForLength(int length)
{
    if (length <= 0)
        return 0;
    // Finds the first entry not below the length, and its position in the table is the code
    // itself.
    const auto dlc = std::lower_bound(dlcLengths.begin(), dlcLengths.end(), length);
    return dlc == dlcLengths.end() ? -1 : int(dlc - dlcLengths.begin());
}

bool validRequestPayload(std::uint8_t command, int length)
{
    // Two request lengths are allowed here, which one DLC column cannot express. The row has none
    // in that column, so without this case the test below would refuse every request of this
    // command.
    if (command == CAN_CMD_GET_FAULT_LOG)
        return length == 1 || length == 12;  // summary request or chunk request
    const CommandSpec* spec = commandSpec(command);
    // Without a row or a declared request DLC there is nothing to compare with, so the request is
    // refused.
    if (!spec || !spec->requestDlc)
        return false;
    // The column holds a code and has to be converted first: command 4 has DLC 10 and needs
    // exactly 16 bytes, not 10.
    return length == canFdLength(*spec->requestDlc);
}

// Sets only a lower limit, so longer replies pass, such as those padded to a DLC length or
// carrying additional fields. The contents are not looked at.
bool validResponsePayload(std::uint8_t command, int length)
{
    const CommandSpec* spec = commandSpec(command);
    // A reply to a command outside the table is let through, as there is no length to hold it
    // against.
    if (!spec)
        return true;
    // The minimum is in bytes and can lie below the declared DLC: command 24 declares DLC 11,
    // which is 20 bytes, but needs only 18.
    int bound = spec->minResponseLength;
    // The shortest of the candidate lengths applies. Command 15 has a minimum of 2 but declares
    // DLC 1, so one byte is enough, which handleV3 relies on for its short acknowledgement.
    // Command 22 has 4 and 4 with alternate 2, so two bytes pass.
    if (spec->kind == CommandKind::InconsistentReply) {
        if (spec->responseDlc)
            bound = std::min(bound, canFdLength(*spec->responseDlc));
        // An alternate in a row of another kind never gets here: command 35 lists DLC 14, yet its
        // limit stays at 32 bytes.
        if (spec->alternateResponseDlc)
            bound = std::min(bound, canFdLength(*spec->alternateResponseDlc));
    }
    return length >= bound;
}

}  // namespace fenmoor
