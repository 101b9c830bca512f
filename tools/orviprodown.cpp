// The shutdown command tool's arguments and results: everything of OrviProDown but the call.
#include "tools/orviprodown.h"

namespace {

// One option letter: where its value goes, the value of the bare letter, and the accepted range.
struct Option {
  char letter;
  uint32_t DownRequest::*field;
  uint32_t bare;
  uint32_t low, high;
};

constexpr Option kOptions[] = {
    {'m', &DownRequest::n1, 0, 0, 6},  // 4 is refused below
    {'w', &DownRequest::n2, 0, 0, 999},
    {'d', &DownRequest::n3, 0, 0, 9999},
    {'u', &DownRequest::n4, 1, 1, 999},
    {'s', &DownRequest::n5, 0, 0, 2},
    {'k', &DownRequest::n6, 0, 0, 2},
};

// Digits beyond this are out of every range; the value stops growing there instead of overflowing.
constexpr uint32_t kValueCap = 100000;

// The value after an option letter: its leading decimal digits, or `bare` when nothing follows
// the letter. False when it starts with anything but a digit.
bool read_value(const char* s, uint32_t bare, uint32_t* value) {
  if (*s == '\0') {
    *value = bare;
    return true;
  }
  if (*s < '0' || *s > '9') return false;
  uint32_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    if (v <= kValueCap) v = v * 10 + uint32_t(*s - '0');
  }
  *value = v;
  return true;
}

// The stop code's base for each mode (mode 4 has none).
uint32_t mode_base(uint32_t mode) {
  switch (mode) {
    case 0: return 20000;  // complete stop
    case 1: return 30000;  // restart after n4 minutes
    case 3: return 10000;  // start when mains power returns
    case 5: return 50000;  // skip the power-restore confirmation wait
    case 6: return 60000;  // skip the shutdown-start wait
    default: return 0;     // 2: scheduled start
  }
}

}  // namespace

int down_parse_args(int argc, char** argv, DownRequest* out) {
  DownRequest r;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '/') return kDownBadParameter;
    if (arg[1] == '?') return kDownUsage;
    const Option* opt = nullptr;
    for (const Option& o : kOptions) {
      if (o.letter == arg[1]) opt = &o;
    }
    if (opt == nullptr) return kDownBadParameter;
    uint32_t v = 0;
    if (!read_value(arg + 2, opt->bare, &v) || v < opt->low || v > opt->high) {
      return kDownBadParameter;
    }
    if (opt->letter == 'm') {
      if (v == 4) return kDownBadParameter;
      r.mode_given = true;
    }
    r.*(opt->field) = v;
  }
  if (!r.mode_given) return kDownUsage;

  // Skipping a wait (modes 5 and 6) carries neither a wait nor a delay of its own.
  const bool skip = r.n1 == 5 || r.n1 == 6;
  r.p1 = mode_base(r.n1) + (skip ? 0 : r.n3) + 65536 * r.n4;
  r.p2 = skip ? 0 : r.n2;
  r.p3 = 65536 * r.n6 + r.n5;
  *out = r;
  return kDownSend;
}

int down_exit_code(int32_t result) {
  switch (result) {
    case -1: return kDownExitCommFault;
    case -2: return kDownExitNoService;
    case 2: return kDownExitUpsStopped;
    default: return kDownExitDone;
  }
}

const char* down_exit_message(int exit_code) {
  switch (exit_code) {
    case kDownExitNoService: return kDownMsgNoService;
    case kDownExitCommFault: return kDownMsgCommFault;
    case kDownExitUpsStopped: return kDownMsgUpsStopped;
    default: return nullptr;
  }
}

const char* down_usage(bool japanese) {
  if (japanese) {
    return "OrviSafe Pro for Linux シャットダウンコマンド\n"
           "OrviSafe Proサービスプログラムに対してシャットダウン指示を発行します。\n"
           "\n"
           "【コマンド形式】\n"
           "  OrviProDown /m[<n1>]  [/w[<n2>]]  [/d[<n3>]]  [/u[<n4>]]  [/s<n5>]  [/k<n6>]\n"
           "\n"
           "【引数】\n"
           "  /m<n1>  動作モード（必須、値を省略すると 0）\n"
           "            0 : シャットダウン後、完全停止\n"
           "            1 : シャットダウン後、再起動\n"
           "            2 : シャットダウン後、スケジュール起動\n"
           "            3 : シャットダウン後、電源復旧で起動\n"
           "            5 : 復電確認待ち中ならその待ちをスキップ（他の引数は無視）\n"
           "            6 : シャットダウン開始待ち中ならその待ちをスキップ（他の引数は無視）\n"
           "  /w<n2>  シャットダウン開始待ち時間（秒） 0～999（値を省略すると 0）\n"
           "            0 : モニタのシャットダウン開始待ち時間の設定\n"
           "  /d<n3>  UPS停止遅延時間（秒） 0～9999（値を省略すると 0）\n"
           "            0 : モニタのUPS停止時間の設定、10以下は10秒\n"
           "  /u<n4>  再起動時間（分） 1～999、/m1 のときのみ（値を省略すると 1）\n"
           "  /s<n5>  システムのシャットダウン 0～2\n"
           "            0 : モニタの設定  1 : シャットダウンする  2 : シャットダウンしない（UPSのみ停止）\n"
           "  /k<n6>  システムの停止方法 0～2\n"
           "            0 : モニタの設定  1 : シャットダウン  2 : 休止状態\n"
           "  /?      この説明を表示します\n"
           "\n"
           "【終了コード】\n"
           "  0 : 正常終了（指示を送信しました、または説明を表示しました）\n"
           "  1 : 引数の誤り、または管理者ではありません\n"
           "  2 : サービスプログラムが停止しています\n"
           "  3 : サービスプログラムとの通信エラー\n"
           "  4 : UPSは既に停止しています、またはUPSと通信できません\n";
  }
  return "OrviSafe Pro for Linux shutdown command\n"
         "Issues a shutdown instruction to the OrviSafe Pro service program.\n"
         "\n"
         "[Command form]\n"
         "  OrviProDown /m[<n1>]  [/w[<n2>]]  [/d[<n3>]]  [/u[<n4>]]  [/s<n5>]  [/k<n6>]\n"
         "\n"
         "[Arguments]\n"
         "  /m<n1>  operation mode (required; the letter alone means 0)\n"
         "            0 : complete stop after shutdown\n"
         "            1 : restart after shutdown\n"
         "            2 : scheduled start after shutdown\n"
         "            3 : start when power returns after shutdown\n"
         "            5 : skip the power-restore confirmation wait if it is running (other options ignored)\n"
         "            6 : skip the shutdown-start wait if it is running (other options ignored)\n"
         "  /w<n2>  shutdown-start wait in seconds, 0 to 999 (the letter alone means 0)\n"
         "            0 : the monitor's shutdown-start-wait setting\n"
         "  /d<n3>  UPS stop delay in seconds, 0 to 9999 (the letter alone means 0)\n"
         "            0 : the monitor's UPS-stop-time setting; 10 or less means 10\n"
         "  /u<n4>  restart time in minutes, 1 to 999, only for /m1 (the letter alone means 1)\n"
         "  /s<n5>  shut the system down, 0 to 2\n"
         "            0 : the monitor's setting  1 : shut down  2 : do not shut down (stop the UPS only)\n"
         "  /k<n6>  how the system is stopped, 0 to 2\n"
         "            0 : the monitor's setting  1 : shut down  2 : hibernate\n"
         "  /?      print this text\n"
         "\n"
         "[Exit codes]\n"
         "  0 : done (the request was delivered, or this text was printed)\n"
         "  1 : parameter error, or the user is not an administrator\n"
         "  2 : the service program is not running\n"
         "  3 : communication error with the service program\n"
         "  4 : the UPS has already stopped, or the UPS cannot be reached\n";
}
