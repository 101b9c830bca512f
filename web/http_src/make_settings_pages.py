#!/usr/bin/env python3
"""Writes the settings pages of the web interface (CP932, declared as Shift_JIS) into web/http/jp.

The pages are kept here in UTF-8 so that they can be read and changed; run this script after a
change and commit both. Every form works without script; nothing is loaded from other hosts.
"""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "http", "jp")


def head(title, refresh=None):
    r = '<meta http-equiv="refresh" content="%d">\n' % refresh if refresh else ""
    return ("""<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="Shift_JIS">
""" + r + """<title>OrviSafe Pro - """ + title + """</title>
<link rel="stylesheet" href="common/style/common.css">
<link rel="stylesheet" href="common/style/settings.css">
</head>
<body>
<div class="header"><span class="product">$$UpOrviName$$</span> <span class="version">$$UpOrviVer$$</span></div>
$$includeS:common/settings_nav.inc$$
<div class="article">
<h2>""" + title + """</h2>
$$if SsAccess:0$$
<p class="notice">閲覧のみ許可されています。設定の変更と操作はできません。</p>
$$endif$$
""")


FOOT = """</div>
<div class="footer">$$UpOrviModel$$</div>
</body>
</html>
"""

BUTTONS = """<p class="buttons"><button type="submit" name="submit" value="YES">設定</button>
<button type="submit" name="submit" value="NO">取消</button></p>
"""

ERROR = """$$if PtPostError:0$$
$$else$$
<p class="error" id="post-error">$$PtPostErrStr$$</p>
$$endif$$
"""

pages = {}

# SysShutdown and UpsStop: a ticked box stores 0, and 0 is the setting that shuts the OS down (and
# stops the UPS); each label says what a tick does, and the box is ticked while the setting is 0.
pages["Shutdown"] = head("シャットダウン設定") + """<form method="post" action="Shutdown">
<table class="form">
<tr><th>停電確認時間</th><td><input type="number" name="Delay1" value="$$StDelay1$$" min="0" max="99999"> 秒 (0〜99999)</td></tr>
<tr><th>シャットダウン待機時間</th><td><input type="number" name="Delay2" value="$$StDelay2$$" min="0" max="999"> 秒 (0〜999)</td></tr>
<tr><th>OSシャットダウン時間</th><td><input type="number" name="Delay3" value="$$StDelay3$$" min="10" max="9999"> 秒 (10〜9999)</td></tr>
<tr><th>電源復旧待機時間</th><td><input type="number" name="Delay0" value="$$StDelay0$$" min="0" max="999"> 秒 (0〜999)</td></tr>
<tr><th>OSの終了方法</th><td><label><input type="radio" name="SysDownmode" value="0"$$StSysDownModeN:0: checked$$> シャットダウン</label>
<label><input type="radio" name="SysDownmode" value="1"$$StSysDownModeN:1: checked$$> 休止</label> (現在: <span id="downmode">$$StSysDownModeS$$</span>)</td></tr>
<tr><th>OSシャットダウン</th><td><label><input type="checkbox" name="SysShutdown" value="1"$$StSysShutdown:0: checked$$> OSをシャットダウンする</label></td></tr>
<tr><th>UPS停止</th><td><label><input type="checkbox" name="UpsStop" value="1"$$StUpsStop:0: checked$$> UPSを停止する</label></td></tr>
<tr><th>シャットダウン後のUPS</th><td><label><input type="radio" name="AXUF_type" value="0"$$StAXUF_typeN:0: checked$$> 停止</label>
<label><input type="radio" name="AXUF_type" value="1"$$StAXUF_typeN:1: checked$$> 起動</label> (現在: $$StAXUF_typeS$$)</td></tr>
</table>
""" + BUTTONS + "</form>\n" + FOOT

pages["AutoStop"] = head("自動終了") + """<p class="message" id="as-state">$$AsMessage$$</p>
<p class="message" id="as-result">$$SsMessage$$</p>
<form method="post" action="AutoStop">
<table class="form">
<tr><th>OSシャットダウン時間</th><td><input type="number" name="Delay3" value="$$AsDelay3$$" min="10" max="9999"> 秒</td></tr>
<tr><th>シャットダウン待機時間</th><td><input type="number" name="Delay2" value="$$AsDelay2$$" min="1" max="9999"> 秒</td></tr>
<tr><th>UPS再起動までの時間</th><td><input type="number" name="Delay4" value="$$AsDelay4$$" min="1" max="999"> 分</td></tr>
<tr><th>停止後の動作</th><td><select name="Method">
<option value="0"$$AsMethod:0: selected$$>スケジュール起動</option>
<option value="10000"$$AsMethod:10000: selected$$>電源復旧で起動</option>
<option value="20000"$$AsMethod:20000: selected$$>完全停止</option>
<option value="30000"$$AsMethod:30000: selected$$>再起動</option>
</select></td></tr>
<tr><th>OSの終了方法</th><td><label><input type="radio" name="SysDownmode" value="0"$$AsSysDownMode:0: checked$$> シャットダウン</label>
<label><input type="radio" name="SysDownmode" value="1"$$AsSysDownMode:1: checked$$> 休止</label></td></tr>
<tr><th>OSシャットダウン</th><td><label><input type="checkbox" name="SysShutdown" value="1"$$AsSysShutdown:0: checked$$> OSをシャットダウンする</label></td></tr>
</table>
<p class="buttons"><button type="submit" name="submit" value="YES">実行</button>
<button type="submit" name="submit" value="NO">取消</button></p>
</form>
""" + FOOT

pages["StopShutdown"] = head("シャットダウン中止") + """<p>実行中のシャットダウン処理を中止します。よろしいですか？</p>
<form method="post" action="StopShutdown">
<p class="buttons"><button type="submit" name="submit" value="YES">中止する</button>
<button type="submit" name="submit" value="NO">戻る</button></p>
</form>
""" + FOOT

pages["SkipDelay"] = head("待機時間のスキップ") + """$$if SsDownWatch:1$$
<p id="skip-state">停電中です。電源復旧待機時間をスキップしてシャットダウンを開始できます。</p>
$$elseif SsDownWatch:2$$
<p id="skip-state">シャットダウン待機中です。待機時間をスキップしてシャットダウンできます。</p>
$$else$$
<p id="skip-state">スキップできる待機時間はありません。</p>
$$endif$$
<form method="post" action="SkipDelay">
<p class="buttons"><button type="submit" name="submit" value="1">電源復旧待機をスキップ</button>
<button type="submit" name="submit" value="2">シャットダウン待機をスキップ</button>
<button type="submit" name="submit" value="0">再表示</button></p>
</form>
""" + FOOT

days = "".join('<option value="%d"$$RsStDayOfWeek:%d: selected$$>%s</option>' % (i, i, d) for i, d in enumerate("日月火水木金土"))
edays = "".join('<option value="%d"$$RsEnDayOfWeek:%d: selected$$>%s</option>' % (i, i, d) for i, d in enumerate("日月火水木金土"))
offs = "\n".join('<label><input type="checkbox" name="OffDayOfWeek%d" value="1"$$RsOffDayOfWeek%d:1: checked$$> %s</label>' % (i, i, d) for i, d in enumerate("日月火水木金土"))
pages["Schedule"] = head("スケジュール") + ERROR + """<h3>定時運転</h3>
<form method="post" action="Schedule">
<input type="hidden" name="Regularly" value="1">
<table class="form">
<tr><th>定時運転</th><td><label><input type="checkbox" name="EnableEveryday" value="1"$$RsEnableEveryday:1: checked$$> 有効</label></td></tr>
<tr><th>方式</th><td><label><input type="radio" name="DayOrWeek" value="0"$$RsDayOrWeek:0: checked$$> 毎日</label>
<label><input type="radio" name="DayOrWeek" value="1"$$RsDayOrWeek:1: checked$$> 毎週</label></td></tr>
<tr><th>起動</th><td><select name="StDayOfWeek">""" + days + """</select>
<input type="number" name="StHour" value="$$RsStHour$$" min="0" max="23">時 <input type="number" name="StMinute" value="$$RsStMinute$$" min="0" max="59">分</td></tr>
<tr><th>停止</th><td><select name="EnDayOfWeek">""" + edays + """</select>
<input type="number" name="EnHour" value="$$RsEnHour$$" min="0" max="23">時 <input type="number" name="EnMinute" value="$$RsEnMinute$$" min="0" max="59">分</td></tr>
<tr><th>休日</th><td>""" + offs + """</td></tr>
</table>
""" + BUTTONS + """</form>
<h3>カレンダ $$PtCalYear$$年$$PtCalMonth$$月</h3>
<form method="post" action="Schedule">
<input type="hidden" name="CalendarM" value="1">
<input type="number" name="wYear" value="$$PtCalYear$$" min="2000" max="2100">年
<input type="number" name="wMonth" value="$$PtCalMonth$$" min="1" max="12">月
<button type="submit" name="submit" value="YES">表示</button>
</form>
<table class="calendar" id="calendar">
<tr><th>日</th><th>設定</th></tr>
$$for 1:31$$
$$if ScDay[SsIx]:!-1$$
<tr><td>$$SsIx$$</td><td>$$ScDay[SsIx]$$</td></tr>
$$endif$$
$$endfor$$
</table>
<h3>指定日設定</h3>
<form method="post" action="Schedule">
<input type="hidden" name="CalendarS" value="1">
<table class="form">
<tr><th>日付</th><td><input type="date" name="SpecificDate" value="$$PtCalYMD$$" min="2000-01-01" max="2100-12-31"></td></tr>
<tr><th>起動</th><td><label><input type="checkbox" name="EnableSpecific" value="1"> 設定する</label>
<input type="number" name="StHour" value="9" min="0" max="23">時 <input type="number" name="StMinute" value="0" min="0" max="59">分
<label><input type="checkbox" name="StOff" value="1"> 起動しない</label></td></tr>
<tr><th>停止</th><td><label><input type="checkbox" name="DisableSpecific" value="1"> 設定する</label>
<input type="number" name="EnHour" value="18" min="0" max="23">時 <input type="number" name="EnMinute" value="0" min="0" max="59">分
<label><input type="checkbox" name="EnOff" value="1"> 停止しない</label></td></tr>
</table>
""" + BUTTONS + "</form>\n" + FOOT

rows = []
for i in range(8):
    rows.append("""<tr><td>%d</td><td><input type="text" name="inIp%d" value="$$InIp[%d]$$" size="15" maxlength="15"></td>
<td><input type="password" name="inPass%d" value="$$InPass[%d]$$" size="12" maxlength="31"></td>
<td><input type="checkbox" name="inDown%d" value="1"$$InDown[%d]:1: checked$$></td>
<td><input type="checkbox" name="inMess%d" value="1"$$InMess[%d]:1: checked$$></td>
<td><input type="checkbox" name="inCRAuth%d" value="1"$$InCRAuth[%d]:1: checked$$></td>
<td><input type="checkbox" name="inTest%d" value="1"></td></tr>""" % ((i + 1,) * 2 + (i,) + (i + 1, i) * 4 + (i + 1,)))
pages["Interlock"] = head("ネットワーク連動") + """$$if PtPostError:2$$
<p class="error" id="post-error">$$PtPostErrStr$$</p>
$$endif$$
$$if PtPostError:1$$
<p class="message" id="lk-test">$$InTestIP$$ : $$InLkTestMess$$</p>
<form method="post" action="Interlock">
<input type="hidden" name="mode" value="Test">
<p class="buttons"><button type="submit" name="submit" value="YES">テスト実行</button>
<button type="submit" name="submit" value="NO">取消</button></p>
</form>
$$endif$$
<form method="post" action="Interlock">
<input type="hidden" name="mode" value="Input">
<p>ポート番号 <input type="number" name="inPortNum" value="$$InPortNum$$" min="1" max="65535"></p>
<table class="list">
<tr><th>No.</th><th>IPアドレス</th><th>パスワード</th><th>シャットダウン通知</th><th>メッセージ</th><th>認証</th><th>テスト</th></tr>
""" + "\n".join(rows) + "\n</table>\n" + BUTTONS + "</form>\n" + FOOT

pages["UpsSetting"] = head("UPS設定") + """<form method="post" action="UpsSetting">
<table class="form">
<tr><th>接続ポート</th><td><select name="ComPort">
$$for 0:63$$
$$if UsPortName[SsIx]:!""$$
<option value="$$SsIx$$"$$UsPortSel[SsIx]:1: selected$$>$$UsPortName[SsIx]$$</option>
$$endif$$
$$endfor$$
</select></td></tr>
<tr><th>ブザー</th><td><label><input type="radio" name="Buzzer" value="1"$$UsUpsBuzzer:1: checked$$> 鳴らす</label>
<label><input type="radio" name="Buzzer" value="0"$$UsUpsBuzzer:0: checked$$> 鳴らさない</label></td></tr>
</table>
""" + BUTTONS + "</form>\n" + FOOT

pages["EventSetting"] = head("イベント設定") + ERROR + """<form method="post" action="EventSetting">
<table class="list events">
<tr><th>イベント</th><th>ポップアップ</th><th>連動通知</th><th>メール1</th><th>メール2</th><th>コマンド実行</th><th>ユーザー</th><th>プログラム</th><th>作業フォルダ</th></tr>
$$for 1:42$$
$$if EvRowName[SsIx]:!""$$
<tr><td>$$EvRowName[SsIx]$$</td>
<td><input type="checkbox" name="popup_$$SsIx$$" value="1"$$EvPopup[SsIx]:1: checked$$></td>
<td><input type="checkbox" name="message_$$SsIx$$" value="1"$$EvMessage[SsIx]:1: checked$$></td>
<td><input type="checkbox" name="mailgroup1_$$SsIx$$" value="1"$$EvMailGroup1[SsIx]:1: checked$$></td>
<td><input type="checkbox" name="mailgroup2_$$SsIx$$" value="1"$$EvMailGroup2[SsIx]:1: checked$$></td>
<td><input type="checkbox" name="execute_$$SsIx$$" value="1"$$EvExecute[SsIx]:1: checked$$></td>
<td><input type="checkbox" name="usermode_$$SsIx$$" value="1"$$EvUserMode[SsIx]:1: checked$$></td>
<td><input type="text" name="programpath_$$SsIx$$" value="$$EvProgramPath[SsIx]$$" maxlength="260"></td>
<td><input type="text" name="execpath_$$SsIx$$" value="$$EvExecPath[SsIx]$$" maxlength="260"></td></tr>
$$endif$$
$$endfor$$
</table>
""" + BUTTONS + "</form>\n" + FOOT

enct = "".join('<option$$MlSmtpEnct:%d: selected$$>%s</option>' % (i, n) for i, n in enumerate(["Off", "Auto", "STARTTLS", "SSL/TLS"]))
auth = "".join('<option$$MlSmtpAuth:%d: selected$$>%s</option>' % (i, n) for i, n in enumerate(["Off", "POP", "Auto", "LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5", "SCRAM-SHA-1", "GSSAPI"]))
addr = ""
for g in (1, 2):
    for j in range(4):
        addr += '<tr><th>グループ%d 送信先%d</th><td><input type="email" name="SmtpEvGp%d_%d" value="$$MlSmtpEvGp%d[%d]$$" maxlength="127"></td></tr>\n' % (g, j + 1, g, j + 1, g, j)
pages["MailSetting"] = head("メール設定") + """$$if MlSmtpExist:0$$
<p class="notice">メール送信プログラム(msmtp)が見つかりません。</p>
$$endif$$
""" + """$$if PtPostError:2$$
<p class="error" id="post-error">$$PtPostErrStr$$</p>
$$endif$$
$$if PtPostError:1$$
<p class="message" id="mail-test">$$MlSmtpTestSt$$</p>
<form method="post" action="MailSetting">
<input type="hidden" name="mode" value="Test">
<p class="buttons"><button type="submit" name="submit" value="YES">送信</button>
<button type="submit" name="submit" value="NO">取消</button></p>
</form>
$$endif$$
$$if PtPostError:3$$
<p class="message" id="mail-result">送信テスト結果: $$MlSmtpTestRt$$</p>
$$endif$$
<form method="post" action="MailSetting">
<input type="hidden" name="mode" value="Input">
<table class="form">
<tr><th>SMTPサーバ</th><td><input type="text" name="SmtpServer" value="$$MlSmtpServer$$" maxlength="127"></td></tr>
<tr><th>SMTPポート</th><td><input type="number" name="SmtpPort" value="$$MlSmtpPort$$" min="1" max="65535"></td></tr>
<tr><th>暗号化</th><td><select name="SmtpEnct">""" + enct + """</select></td></tr>
<tr><th>認証方式</th><td><select name="SmtpAuth">""" + auth + """</select></td></tr>
<tr><th>POPサーバ</th><td><input type="text" name="PopServer" value="$$MlPopServer$$" maxlength="127"></td></tr>
<tr><th>POPポート</th><td><input type="number" name="PopPort" value="$$MlPopPort$$" min="1" max="65535"></td></tr>
<tr><th>ユーザー名</th><td><input type="text" name="SmtpUserName" value="$$MlSmtpUserName$$" maxlength="63"></td></tr>
<tr><th>パスワード</th><td><input type="password" name="SmtpPassword" value="$$MlSmtpDummyPass$$" maxlength="63"></td></tr>
<tr><th>送信者</th><td><input type="text" name="SmtpFrom" value="$$MlSmtpFrom$$" maxlength="127"></td></tr>
<tr><th>追加オプション</th><td><input type="text" name="SmtpOption" value="$$MlSmtpOption$$" maxlength="511"></td></tr>
""" + addr + """<tr><th>送信テスト</th><td><select name="MailTest"><option value="0">しない</option><option value="1">グループ1</option><option value="2">グループ2</option></select></td></tr>
</table>
""" + BUTTONS + "</form>\n" + FOOT

logrows = ""
for pre, key, name, lo, hi in [("Dlog", "LgDlog", "計測ログ", 10, 99999), ("Elog", "LgElog", "イベントログ", 10, 99999),
                               ("Flog", "LgFlog", "OrviSafe情報ログ", 1, 1000), ("Wlog", "LgWlog", "Webメニュー情報ログ", 1, 1000)]:
    logrows += """<tr><th>%s</th><td><label><input type="checkbox" name="%sEnable" value="1"$$%sEnable:1: checked$$> 記録する</label></td>
<td><input type="number" name="%sMax" value="$$%sMax$$" min="%d" max="%d"></td>
<td><input type="text" name="%sFname" value="$$%sFname$$" maxlength="260" size="40"></td></tr>
""" % (name, pre, key, pre, key, lo, hi, pre, key)
pages["LogSetting"] = head("ログ設定") + ERROR + """<form method="post" action="LogSetting">
<table class="list">
<tr><th>ログ</th><th>記録</th><th>最大</th><th>ファイル名</th></tr>
""" + logrows + """</table>
<p>計測間隔 <input type="number" name="DlogInterval" value="$$LgDlogInterval$$" min="10" max="65535"> 秒</p>
""" + BUTTONS + "</form>\n" + FOOT

lmparts = ""
for i, (pre, name) in enumerate([("D", "計測ログ"), ("E", "イベントログ")]):
    inter = "".join('<option value="%d"$$LmIntvalMode[%d]:%d: selected$$>%s</option>' % (v, i, v, n) for v, n in enumerate(["1日毎", "1週毎", "1月毎"]))
    week = "".join('<option value="%d"$$LmIntvalWeek[%d]:%d: selected$$>%s</option>' % (v, i, v, n) for v, n in enumerate("日月火水木金土"))
    a = "".join('<br><input type="email" name="%slogAddress%d" value="$$LmSender[%d][%d]$$" maxlength="127">\n' % (pre, j + 1, i, j) for j in range(4))
    lmparts += """<h3>%s</h3>
<table class="form">
<tr><th>定期送信</th><td><label><input type="checkbox" name="%slogModel1" value="1"$$LmIntval[%d]:1: checked$$> する</label>
<select name="%slogInterval">%s</select> <input type="number" name="%slogDay" value="$$LmIntvalDay[%d]$$" min="1" max="31">日
<select name="%slogWeek">%s</select>曜日 <input type="text" name="%slogTime" value="$$LmIntvalTime[%d]$$" size="5" maxlength="5"></td></tr>
<tr><th>件数で送信</th><td><label><input type="checkbox" name="%slogModel2" value="1"$$LmLine[%d]:1: checked$$> する</label>
<input type="number" name="%slogNum" value="$$LmLineNum[%d]$$" min="0" max="99999">件毎</td></tr>
<tr><th>添付</th><td><label><input type="checkbox" name="%slogAttach" value="1"$$LmAttach[%d]:1: checked$$> ログファイルを添付する</label></td></tr>
<tr><th>送信先</th><td>%s</td></tr>
</table>
""" % (name, pre, i, pre, inter, pre, i, pre, week, pre, i, pre, i, pre, i, pre, i, a)
pages["LogMail"] = head("ログメール設定") + """$$if PtPostError:2$$
<p class="error" id="post-error">$$PtPostErrStr$$</p>
$$endif$$
$$if PtPostError:3$$
<p class="message" id="logmail-result">$$PtPostErrStr$$</p>
$$endif$$
$$if PtPostError:1$$
<p class="message" id="logmail-send">$$PtPostErrStr$$</p>
<form method="post" action="LogMail">
<input type="hidden" name="mode" value="Send">
<p class="buttons"><button type="submit" name="submit" value="YES">送信</button>
<button type="submit" name="submit" value="NO">取消</button></p>
</form>
$$endif$$
<form method="post" action="LogMail">
<input type="hidden" name="mode" value="Input">
""" + lmparts + """<p class="buttons"><button type="submit" name="submit" value="YES">設定</button>
<button type="submit" name="submit" value="DlogSend">設定して計測ログを今すぐ送信</button>
<button type="submit" name="submit" value="ElogSend">設定してイベントログを今すぐ送信</button>
<button type="submit" name="submit" value="NO">取消</button></p>
</form>
""" + FOOT

for page, title, what in [("TestLamp", "ランプテスト", "UPSのランプを点灯させてテストします。"),
                          ("TestBuzzer", "ブザーテスト", "UPSのブザーを鳴らしてテストします。")]:
    pages[page] = head(title) + """<p>""" + what + """よろしいですか？</p>
<form method="post" action=\"""" + page + """\">
<p class="buttons"><button type="submit" name="submit" value="YES">実行</button>
<button type="submit" name="submit" value="NO">取消</button></p>
</form>
""" + FOOT

pages["TestBattery"] = head("バッテリテスト") + """$$if SsBattTest:0$$
<p id="batt-state">この機種ではバッテリテストはサポートしていません。</p>
$$endif$$
<p>バッテリテストを実行します。テスト中はバッテリで運転します。</p>
<p class="message" id="batt-result">$$SsBattTestRt$$</p>
<form method="post" action="TestBattery">
<p class="buttons"><button type="submit" name="submit" value="YES">実行</button>
<button type="submit" name="submit" value="NO">取消</button></p>
</form>
""" + FOOT

pages["LogOff"] = head("ログオフ") + """$$if SsLogOffExec:1$$
<p id="logoff-done">ログオフしました。再度表示するにはブラウザを閉じてからログインし直して下さい。</p>
$$else$$
<p>ログオフします。よろしいですか？</p>
<form method="post" action="LogOff">
<p class="buttons"><button type="submit" name="submit" value="YES">ログオフ</button>
<button type="submit" name="submit" value="NO">取消</button></p>
</form>
$$endif$$
""" + FOOT

NAV = """<div class="nav">
<a href="Monitor">モニタ</a> |
<a href="Shutdown">シャットダウン設定</a> |
<a href="AutoStop">自動終了</a> |
<a href="StopShutdown">シャットダウン中止</a> |
<a href="SkipDelay">待機スキップ</a> |
<a href="Schedule">スケジュール</a> |
<a href="Interlock">ネットワーク連動</a> |
<a href="UpsSetting">UPS設定</a> |
<a href="EventSetting">イベント設定</a> |
<a href="MailSetting">メール設定</a> |
<a href="LogSetting">ログ設定</a> |
<a href="LogMail">ログメール</a> |
<a href="TestLamp">ランプテスト</a> |
<a href="TestBuzzer">ブザーテスト</a> |
<a href="TestBattery">バッテリテスト</a> |
<a href="LogOff">ログオフ</a>
</div>
"""

CSS = """/* Settings and operation pages. */
.nav { background: #e3e9ef; padding: 6px 16px; font-size: 13px; }
.nav a { color: #1d3b5a; text-decoration: none; }
.article { padding: 8px 16px; }
table.form th, table.list th { text-align: left; background: #e8edf2; padding: 4px 8px; font-weight: normal; }
table.form td, table.list td { padding: 4px 8px; background: #fff; }
table.calendar td, table.calendar th { padding: 2px 8px; background: #fff; }
.buttons button { min-width: 6em; margin-right: 8px; }
.error { color: #b00; font-weight: bold; }
.message { color: #064; }
"""

for name, text in pages.items():
    with open(os.path.join(OUT, name + ".hqmx"), "wb") as f:
        f.write(text.encode("cp932"))
with open(os.path.join(OUT, "common", "settings_nav.inc"), "wb") as f:
    f.write(NAV.encode("cp932"))
with open(os.path.join(OUT, "common", "style", "settings.css"), "wb") as f:
    f.write(CSS.encode("cp932"))
