// The console page's markup and style sheet, served from memory: the page loads nothing from elsewhere.
#include "console/ConsolePage.h"

namespace ConsoleFiles {

// The ids are shared with the scripts and with the position rules in kConsoleCss, so a rename must
// be made in all of them. MainForm, Figures, SettingForm and MessageBox are siblings because
// updateInert() blocks the first three separately while a box stays usable. MessageBox comes last
// so that, at an equal z-index, it paints over the settings dialog. Tab order follows tabindex 1
// to 13, not position: ServerCGIEdit sits near the top of its group but comes last.
// showUnencodable() finds a field's caption through label[for], which the text fields have; the
// checkbox labels wrap their input instead.
const std::string_view kIndexHtml = R"HTML(<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="utf-8">
<title>MainForm</title>
<link rel="stylesheet" href="/console.css">
<script type="module" src="/console.js"></script>
</head>
<body>
<div id="MainForm" class="window">
  <div id="ChatWindow" class="chat" tabindex="0" role="log" aria-label="チャット"></div>
  <div id="Panel1" class="panel">
    <div id="StatusList" class="list status" tabindex="0" role="listbox" aria-label="状態"></div>
    <div id="NameList" class="list names" tabindex="0" role="listbox" aria-label="ユーザ"></div>
  </div>
  <button id="SettingButton" type="button" class="setting">設定</button>
  <button id="UpdateDenyButton" type="button" class="deny">アクセス制限更新</button>
</div>
<div id="Figures" class="figures">
  <canvas id="Chart" width="688" height="120" aria-label="直近1時間のオンライン人数と毎分のチャット行数"></canvas>
  <div id="Connection" class="connection">接続しています…</div>
</div>
<div id="UserPopupMenu" class="menu" role="menu" hidden>
  <div id="DisconnectMenu" class="menu-item" role="menuitem" tabindex="-1">強制切断</div>
</div>
<div id="SettingForm" class="modal" hidden>
  <div class="dialog setting-form" role="dialog" aria-modal="true" aria-labelledby="SettingFormCaption">
    <div class="caption"><span id="SettingFormCaption">サーバ設定</span><button id="SettingFormClose" type="button" class="close" tabindex="-1" aria-label="閉じる">×</button></div>
    <div class="client">
      <label id="Label1" for="SoftVersionEdit" class="at">ソフトのバージョン</label>
      <input id="SoftVersionEdit" type="text" class="at" tabindex="1" autocomplete="off">
      <button id="SetOKButton" type="button" class="at" tabindex="2">OK</button>
      <button id="SetCancelButton" type="button" class="at" tabindex="3">キャンセル</button>
      <label id="DNSCheckBoxLabel" class="at check"><input id="DNSCheckBox" type="checkbox" tabindex="4">ホスト名を逆引きする</label>
      <label id="Label2" for="CharactorCountEdit" class="at">文字数制限(全角文字数。0以下を指定すると無制限)</label>
      <input id="CharactorCountEdit" type="text" class="at" tabindex="5" inputmode="numeric" autocomplete="off">
      <div id="AutoServerGroupBox" class="at group" role="group" aria-labelledby="AutoServerGroupBoxCaption">
        <span id="AutoServerGroupBoxCaption" class="group-caption">サーバの自動登録設定</span>
        <label id="AutoServerCheckBoxLabel" class="at check"><input id="AutoServerCheckBox" type="checkbox" tabindex="6">サーバの稼働状況を自動登録する</label>
        <input id="ServerNameEdit" type="text" class="at" tabindex="7" autocomplete="off">
        <label id="Label3" for="ServerNameEdit" class="at">サーバのホスト名またはIPアドレス(必須)</label>
        <label id="AutoIPCheckBoxLabel" class="at check"><input id="AutoIPCheckBox" type="checkbox" tabindex="8">IPアドレスを自動取得する</label>
        <input id="ServerCommentEdit" type="text" class="at" tabindex="9" autocomplete="off">
        <label id="Label4" for="ServerCommentEdit" class="at">一言コメント(全角30字以内。省略可)</label>
        <label id="Label5" for="ServerAdminEdit" class="at">管理人名(必須)</label>
        <input id="ServerAdminEdit" type="text" class="at" tabindex="10" autocomplete="off">
        <label id="Label6" for="ServerAdminMailEdit" class="at">メールアドレス(省略可)</label>
        <input id="ServerAdminMailEdit" type="text" class="at" tabindex="11" autocomplete="off">
        <label id="Label7" for="ServerAdminHPEdit" class="at">ホームページアドレス(省略可)</label>
        <input id="ServerAdminHPEdit" type="text" class="at" tabindex="12" autocomplete="off">
        <label id="Label8" for="ServerCGIEdit" class="at">サーバ稼働状況CGIアドレス</label>
        <input id="ServerCGIEdit" type="text" class="at" tabindex="13" autocomplete="off">
      </div>
    </div>
  </div>
</div>
<div id="MessageBox" class="modal" hidden>
  <div class="dialog message-box" role="alertdialog" aria-modal="true" aria-labelledby="MessageBoxCaption" aria-describedby="MessageText">
    <div class="caption"><span id="MessageBoxCaption">lobbyd</span></div>
    <div class="client">
      <p id="MessageText" class="message-text"></p>
      <button id="MessageOK" type="button">OK</button>
    </div>
  </div>
</div>
</body>
</html>
)HTML";

// .modal[hidden] is needed because the display: flex of .modal would otherwise override the
// browser's own rule for hidden. Both lists use the fixed --row height, which keeps a user's
// status and name level. The .names .row rules outrank .row.selected, so selected names need
// colours of their own, with and without ng. Controls with .at are placed from their nearest
// positioned parent: ServerCGIEdit, at top 56 in the group box, lies 120 + 1 (border) + 56 = 177px
// down the dialog's .client. Menus at z-index 10 stay under dialogs at 20. The pre-wrap of
// .message-text shows a message's '\n' as a line break.
const std::string_view kConsoleCss = R"CSS(:root {
  --face: rgb(240, 240, 240);
  --window: rgb(255, 255, 255);
  --window-text: rgb(0, 0, 0);
  --highlight: rgb(0, 120, 215);
  --highlight-text: rgb(255, 255, 255);
  --row: 14px;
}
* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; }
body, button, input {
  font-family: "ＭＳ Ｐゴシック", "MS PGothic", "IPAPGothic", "IPA Pゴシック", "Noto Sans CJK JP", sans-serif;
  font-size: 12px;
  color: var(--window-text);
}
body { background: var(--face); display: flex; flex-direction: column; min-width: 688px; }
.window { position: relative; flex: 1 1 auto; min-height: 453px; }
.chat {
  position: absolute; left: 8px; top: 16px; width: 449px; bottom: 36px;
  background: var(--window); border: 1px solid rgb(130, 135, 144);
  overflow-x: hidden; overflow-y: auto; padding: 1px 2px;
  white-space: pre-wrap; overflow-wrap: anywhere; line-height: 14px; cursor: text;
}
.panel { position: absolute; left: 464px; top: 8px; right: 7px; bottom: 4px; border: 1px solid; border-color: #fff #a0a0a0 #a0a0a0 #fff; }
.list {
  position: absolute; top: 8px; bottom: 8px;
  background: var(--window); border: 1px solid rgb(130, 135, 144);
  overflow-x: hidden; user-select: none; line-height: var(--row);
}
.status { left: 8px; width: 81px; overflow-y: hidden; }
.names { left: 88px; right: 8px; overflow-y: scroll; }
.row { height: var(--row); white-space: pre; overflow: hidden; padding: 0; }
.row.selected { background: var(--highlight); color: var(--highlight-text); }
.names .row.ng { color: rgb(0, 192, 0); }
.names .row.selected { color: rgb(255, 255, 255); }
.names .row.selected.ng { color: rgb(255, 255, 0); }
.list:focus { outline: none; }
.list:focus .row.focused { outline: 1px dotted var(--window-text); outline-offset: -1px; }
.setting { position: absolute; left: 376px; bottom: 4px; width: 75px; height: 25px; }
.deny { position: absolute; left: 256px; bottom: 4px; width: 107px; height: 25px; }
.figures { flex: 0 0 auto; padding: 0 8px 6px; }
.figures canvas { display: block; width: 688px; height: 120px; }
.connection { color: rgb(96, 96, 96); padding-top: 2px; }
.connection.lost { color: rgb(192, 0, 0); }
.menu {
  position: fixed; z-index: 10; min-width: 96px; padding: 2px;
  background: var(--face); border: 1px solid rgb(160, 160, 160); box-shadow: 2px 2px 3px rgba(0, 0, 0, 0.3);
}
.menu-item { padding: 3px 20px; cursor: default; }
.menu-item:hover, .menu-item:focus { background: var(--highlight); color: var(--highlight-text); outline: none; }
.modal { position: fixed; inset: 0; z-index: 20; display: flex; align-items: center; justify-content: center; background: rgba(0, 0, 0, 0.08); }
.modal[hidden] { display: none; }
.dialog { background: var(--face); border: 1px solid rgb(100, 100, 100); box-shadow: 3px 3px 8px rgba(0, 0, 0, 0.35); }
.caption { display: flex; align-items: center; justify-content: space-between; height: 22px; padding: 0 2px 0 8px; background: var(--highlight); color: var(--highlight-text); }
.caption .close { width: 20px; height: 18px; padding: 0; line-height: 14px; }
.client { position: relative; }
.setting-form .client { width: 315px; height: 500px; }
.at { position: absolute; margin: 0; }
input.at[type="text"] { height: 20px; padding: 1px 3px; border: 1px solid rgb(130, 135, 144); background: var(--window); }
input.at[type="text"]:disabled { background: var(--face); color: rgb(109, 109, 109); }
.check { display: flex; align-items: center; gap: 3px; white-space: nowrap; height: 17px; }
.check input { margin: 0; }
.group { border: 1px solid rgb(200, 200, 200); }
.group-caption { position: absolute; left: 8px; top: -7px; padding: 0 2px; background: var(--face); }
#Label1 { left: 24px; top: 8px; width: 93px; }
#SoftVersionEdit { left: 128px; top: 8px; width: 57px; }
#SetOKButton { left: 128px; top: 464px; width: 75px; height: 25px; }
#SetCancelButton { left: 216px; top: 464px; width: 75px; height: 25px; }
#DNSCheckBoxLabel { left: 32px; top: 40px; width: 129px; }
#CharactorCountEdit { left: 24px; top: 88px; width: 57px; }
#Label2 { left: 24px; top: 72px; width: 267px; }
#AutoServerGroupBox { left: 16px; top: 120px; width: 281px; height: 321px; }
#AutoServerCheckBoxLabel { left: 8px; top: 16px; width: 209px; }
#ServerNameEdit { left: 8px; top: 104px; width: 209px; }
#Label3 { left: 8px; top: 88px; width: 206px; }
#AutoIPCheckBoxLabel { left: 104px; top: 136px; width: 153px; }
#ServerCommentEdit { left: 8px; top: 288px; width: 257px; }
#Label4 { left: 8px; top: 272px; width: 185px; }
#Label5 { left: 8px; top: 160px; width: 80px; }
#ServerAdminEdit { left: 96px; top: 160px; width: 169px; }
#Label6 { left: 8px; top: 184px; width: 117px; }
#ServerAdminMailEdit { left: 8px; top: 200px; width: 257px; }
#Label7 { left: 8px; top: 224px; width: 153px; }
#ServerAdminHPEdit { left: 8px; top: 240px; width: 257px; }
#Label8 { left: 8px; top: 40px; width: 143px; }
#ServerCGIEdit { left: 8px; top: 56px; width: 257px; }
label.at:not(.check) { white-space: nowrap; line-height: 12px; }
.message-box { min-width: 240px; max-width: 480px; }
.message-box .client { padding: 16px 16px 12px; display: flex; flex-direction: column; align-items: center; gap: 14px; }
.message-text { margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; align-self: stretch; }
#MessageOK { width: 75px; height: 25px; }
)CSS";

}  // namespace ConsoleFiles
