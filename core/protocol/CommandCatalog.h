#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace fenmoor {

// Drive command numbers. A frame may hold a number outside this list; the
// codecs refuse to send it.
enum Command : std::uint8_t {
    CAN_CMD_MOTOR_DISABLE = 1,
    CAN_CMD_MOTOR_ENABLE = 2,
    CAN_CMD_MOTOR_CALIBRATION = 3,
    CAN_CMD_MOTOR_CONTROL = 4,
    CAN_CMD_MOTOR_RESET = 5,
    CAN_CMD_SET_HOME = 6,
    CAN_CMD_SET_GEAR = 7,
    CAN_CMD_SET_ID = 8,
    CAN_CMD_SET_CAN_TIMEOUT = 9,
    CAN_CMD_SET_BANDWIDTH = 10,
    CAN_CMD_SET_LIMIT_CURRENT = 11,
    CAN_CMD_SET_UNDER_VOLTAGE = 12,
    CAN_CMD_SET_OVER_VOLTAGE = 13,
    CAN_CMD_SET_MOTOR_TEMPERATURE = 14,
    CAN_CMD_SET_DRIVE_TEMPERATURE = 15,
    CAN_CMD_SAVE_CONFIG = 16,
    CAN_CMD_ERROR_RESET = 17,
    CAN_CMD_WRITE_APP_BACK_START = 18,
    CAN_CMD_WRITE_APP_BACK = 19,
    CAN_CMD_CHECK_APP_BACK = 20,
    CAN_CMD_DFU_START = 21,
    CAN_CMD_GET_FW_VERSION = 22,
    CAN_CMD_GET_STATUSWORD = 23,
    CAN_CMD_GET_CONFIG = 24,
    CAN_CMD_OUT_ENCODER_CALIBRATION = 25,
    CAN_CMD_GET_OUT_ENCODER = 26,
    CAN_CMD_STOP_GET_OUT_ENCODER_ANGLE = 27,
    CAN_CMD_GET_CANID = 28,
    CAN_CMD_GET_FAULT_LOG = 29,
    CAN_CMD_CALIB_REPORT = 31,
    CAN_CMD_SET_TEST_SCOPE = 32,
    CAN_CMD_SET_START_TEST = 33,
    CAN_CMD_GET_TEST_STEP = 34,
    CAN_CMD_GET_TEST_DATA = 35,
    CAN_CMD_SET_CONTROL_MODE = 36,
    CAN_CMD_SET_CANFD_DATA_RATE = 37,
    CAN_CMD_GET_PHASE_ANGLE = 38,
    CAN_CMD_GET_ANGLE_ERROR = 39,
    CAN_CMD_SET_CONTROL_PARAM = 40,
    CAN_CMD_GET_CONTROL_CONFIG = 42,
    CAN_CMD_GET_CONTROL_MODE = 43,
    CAN_CMD_SYSTEM_READ = 44,
    CAN_CMD_SYSTEM_WRITE = 45,
    CAN_CMD_SYSTEM_ACTION = 46,
    CAN_CMD_GET_Calibration = 50,
    CAN_CMD_GET_JOINTSTATUS = 51,
    CAN_CMD_MOTOR_CONTROL_CR_ASU = 52,
    CAN_CMD_GET_CANFD_TX_RX_COUNT = 53,
    CAN_CMD_GET_EOL_HISTORY = 54,
    CAN_CMD_DRIVE_FEATURES = 55,
    CAN_CMD_STOP_DEMAND = 56,
    CAN_CMD_CAPTURE_HOME = 57,
    CAN_CMD_STOP_HEARTBEAT = 58,
};

// Class of a catalogue row. Only InconsistentReply changes validation: its
// declared reply lengths disagree, so the shortest of them is accepted.
enum class CommandKind : std::int32_t {
    Base = 0,
    Extended = 1,
    EndOfLineTest = 2,
    InconsistentReply = 3,
};

struct CommandSpec {
    std::uint8_t command;
    std::string_view name;
    std::optional<std::uint8_t> requestDlc;   // empty only for command 29 (two request forms)
    std::optional<std::uint8_t> responseDlc;  // empty only for command 21
    std::uint8_t minResponseLength;           // bytes
    CommandKind kind;
    std::string_view note;
    std::optional<std::uint8_t> alternateResponseDlc;
};

// All catalogued commands, in catalogue order.
std::span<const CommandSpec> commandSpecs();

// The first row for the command, or null when it is not catalogued.
const CommandSpec* commandSpec(std::uint8_t command);

// Payload bytes of a CAN FD DLC; -1 for a DLC above 15.
int canFdLength(std::uint8_t dlc);

// Smallest DLC that holds the length (0 for 0 or less); -1 above 64 bytes.
int canFdDlcForLength(int length);

// Whether a request payload of this length may be sent: exactly the
// catalogue length (command 29: 1 or 12 bytes); uncatalogued commands never.
bool validRequestPayload(std::uint8_t command, int length);

// Whether a reply payload of this length is acceptable: at least the
// catalogue minimum; uncatalogued commands always.
bool validResponsePayload(std::uint8_t command, int length);

}  // namespace fenmoor
