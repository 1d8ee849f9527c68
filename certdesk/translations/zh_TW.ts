<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>CertInfoDialog</name>
    <message>
        <source>Cert Info</source>
        <translation>憑證資訊</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>詳細資訊</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>使用者</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>簽發者</translation>
    </message>
    <message>
        <source>Start Time</source>
        <translation>生效時間</translation>
    </message>
    <message>
        <source>End Time</source>
        <translation>到期時間</translation>
    </message>
    <message>
        <source>Signature algorithm</source>
        <translation>簽章演算法</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>序號</translation>
    </message>
</context>
<context>
    <name>ChangeLabelDialog</name>
    <message>
        <source>Change UKey Name</source>
        <translation>修改UKey名稱</translation>
    </message>
    <message>
        <source>UKey name, at most 32 bytes (a Chinese character takes 3):</source>
        <translation>UKey名稱，最長32位元組（一個漢字佔3位元組）：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The UKey name should not be blank</source>
        <translation>UKey名稱不能為空</translation>
    </message>
    <message>
        <source>The UKey name is longer than 32 bytes</source>
        <translation>UKey名稱超過32位元組</translation>
    </message>
</context>
<context>
    <name>DeviceManage</name>
    <message>
        <source>Verify UKey Password</source>
        <translation>驗證UKey密碼</translation>
    </message>
    <message>
        <source>Change UKey Password</source>
        <translation>修改UKey密碼</translation>
    </message>
    <message>
        <source>Format UKey</source>
        <translation>初始化UKey</translation>
    </message>
    <message>
        <source>UKey Optimalize</source>
        <translation>UKey最佳化</translation>
    </message>
    <message>
        <source>UKey Cert Detect</source>
        <translation>UKey憑證檢測</translation>
    </message>
    <message>
        <source>Change Device Label</source>
        <translation>修改UKey名稱</translation>
    </message>
    <message>
        <source> Successed</source>
        <translation>成功</translation>
    </message>
    <message>
        <source> Failed</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source> Failed, UKey Password Is Locked</source>
        <translation>失敗，UKey密碼已鎖定</translation>
    </message>
    <message>
        <source> Failed, Admin Password Is Locked</source>
        <translation>失敗，管理員密碼已鎖定</translation>
    </message>
    <message>
        <source> Failed, Invalid Arguments</source>
        <translation>失敗，參數無效</translation>
    </message>
    <message>
        <source> Finished</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>After testing ,everything on your UKey certificate is normal</source>
        <translation>經檢測，您的UKey憑證一切正常</translation>
    </message>
    <message>
        <source>You have cancelled the certificate test</source>
        <translation>您已取消憑證檢測</translation>
    </message>
    <message>
        <source>You have excedded the time limit and did not press the button to confirm</source>
        <translation>您未在規定時間內按鍵確認</translation>
    </message>
    <message>
        <source>After testing, your UKey certificate is abnormal. Suggest applying for a certificate update at the counter</source>
        <translation>經檢測，您的UKey憑證異常，建議到櫃檯申請更新憑證</translation>
    </message>
    <message>
        <source>Set UKey Password</source>
        <translation>設定UKey密碼</translation>
    </message>
    <message>
        <source>Timeout, canceled</source>
        <translation>逾時，已取消</translation>
    </message>
    <message>
        <source>UKey Settings</source>
        <translation>UKey設定</translation>
    </message>
    <message>
        <source> Failed, The UKey Has Been Removed</source>
        <translation>失敗，UKey已被拔出</translation>
    </message>
    <message>
        <source>No certificate on your UKey could be tested: this UKey cannot confirm the test signature</source>
        <translation>您的UKey中沒有可檢測的憑證：此UKey無法確認檢測簽章</translation>
    </message>
    <message>
        <source>No certificate on your UKey could be tested: none is stored with its key pair</source>
        <translation>您的UKey中沒有可檢測的憑證：沒有與金鑰對一起存放的憑證</translation>
    </message>
    <message>
        <source>The certificate test could not be completed: the UKey refused the test (code %1). Your certificate was not judged</source>
        <translation>憑證檢測未能完成：UKey拒絕了檢測（錯誤碼 %1）。未對您的憑證作出判斷</translation>
    </message>
    <message>
        <source>The password setting could not be read from the UKey (code %1)</source>
        <translation>無法從UKey讀取密碼設定（錯誤碼 %1）</translation>
    </message>
    <message>
        <source>The password setting could not be saved on the UKey (code %1), it is unchanged</source>
        <translation>密碼設定未能儲存到UKey（錯誤碼 %1），設定未改變</translation>
    </message>
</context>
<context>
    <name>InfoTipsDialog</name>
    <message>
        <source>Download</source>
        <translation>下載</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>開啟</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Download Client</source>
        <translation>下載網銀助手</translation>
    </message>
    <message>
        <source>Next time</source>
        <translation>下次再說</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>不再提示</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Always Open Client</source>
        <translation>總是開啟網銀助手</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>NKL Bank Certificate Management Tool (Quillonix)</source>
        <translation>NKL銀行憑證管理工具（Quillonix）</translation>
    </message>
    <message>
        <source>Select UKey:</source>
        <translation>選擇UKey：</translation>
    </message>
    <message>
        <source>UKey</source>
        <translation>UKey</translation>
    </message>
    <message>
        <source>UKey Operations</source>
        <translation>UKey操作</translation>
    </message>
    <message>
        <source>Verify Password</source>
        <translation>驗證密碼</translation>
    </message>
    <message>
        <source>Change Password</source>
        <translation>修改密碼</translation>
    </message>
    <message>
        <source>Change Label</source>
        <translation>修改名稱</translation>
    </message>
    <message>
        <source>Informations</source>
        <translation>UKey資訊</translation>
    </message>
    <message>
        <source>Initialize</source>
        <translation>初始化</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>No UKey plugged in</source>
        <translation>未插入UKey</translation>
    </message>
    <message>
        <source>UKey Information</source>
        <translation>UKey資訊</translation>
    </message>
    <message>
        <source>UKey Label:</source>
        <translation>UKey名稱：</translation>
    </message>
    <message>
        <source>UKey SN:</source>
        <translation>UKey序號：</translation>
    </message>
    <message>
        <source>Password Locked:</source>
        <translation>密碼是否鎖定：</translation>
    </message>
    <message>
        <source>Retry Times Left:</source>
        <translation>剩餘重試次數：</translation>
    </message>
    <message>
        <source>Default Password:</source>
        <translation>是否初始密碼：</translation>
    </message>
    <message>
        <source>Cert</source>
        <translation>憑證</translation>
    </message>
    <message>
        <source>View Cert</source>
        <translation>檢視憑證</translation>
    </message>
    <message>
        <source>UKey Optimalize</source>
        <translation>UKey最佳化</translation>
    </message>
    <message>
        <source>UKey Cert Detect</source>
        <translation>UKey憑證檢測</translation>
    </message>
    <message>
        <source>About</source>
        <translation>關於</translation>
    </message>
    <message>
        <source>Tool Version:</source>
        <translation>工具版本：</translation>
    </message>
    <message>
        <source>OS Information:</source>
        <translation>作業系統：</translation>
    </message>
    <message>
        <source>CPU Infomation:</source>
        <translation>CPU架構：</translation>
    </message>
    <message>
        <source>Published by Quillonix for NKL Bank</source>
        <translation>Quillonix 為 NKL 銀行出品</translation>
    </message>
    <message>
        <source>Copyright (C) Quillonix. All rights reserved.</source>
        <translation>版權所有 (C) Quillonix，保留一切權利。</translation>
    </message>
    <message>
        <source>Your certficate has already expired at %1, Please update cert as soon as possible. Please open online banking assist or visit the counter of our outlets for update</source>
        <translation>您的憑證已於%1過期，請盡快更新憑證。請開啟網銀助手或到本行網點櫃檯更新</translation>
    </message>
    <message>
        <source>Recommended to use a personal online banking assist</source>
        <translation>建議使用個人網銀助手</translation>
    </message>
    <message>
        <source>Whether to open the personal online banking client</source>
        <translation>是否開啟個人網銀助手</translation>
    </message>
    <message>
        <source>Your certficate will be expired at %1, Please download online banking assist to update cert as soon as possible</source>
        <translation>您的憑證將於%1過期，請下載網銀助手盡快更新憑證</translation>
    </message>
    <message>
        <source>Your certficate will be expired at %1, Please update cert in online banking assist</source>
        <translation>您的憑證將於%1過期，請在網銀助手中更新憑證</translation>
    </message>
    <message>
        <source>Your certficate will be expired at %1, Please open the online banking assist to update cert as soon as possible</source>
        <translation>您的憑證將於%1過期，請開啟網銀助手盡快更新憑證</translation>
    </message>
    <message>
        <source>Your certficate has already expired at %1, Please update cert as soon as possible. Please update UKey in Cert Management-Cert Update on the client home page (lower left corner)</source>
        <translation>您的憑證已於%1過期，請盡快更新憑證。請在網銀助手首頁（左下角）憑證管理-憑證更新中更新UKey</translation>
    </message>
    <message>
        <source>Online banking assist has already instaled, Whether to open it?</source>
        <translation>網銀助手已安裝，是否開啟？</translation>
    </message>
    <message>
        <source>Suggest to use online banking assist to improve the using</source>
        <translation>建議使用網銀助手以獲得更好的體驗</translation>
    </message>
    <message>
        <source>Your certficate will be expired at %1, Please update cert as soon as possible</source>
        <translation>您的憑證將於%1過期，請盡快更新憑證</translation>
    </message>
    <message>
        <source>Your certficate has already expired at %1, Please update cert as soon as possible. It needs to be handled at the counter of NKL outlets if more than 6 months</source>
        <translation>您的憑證已於%1過期，請盡快更新憑證。過期超過6個月需到NKL網點櫃檯辦理</translation>
    </message>
    <message>
        <source>Your certficate has already expired, It needs to be updated at the counter of NKL outlets</source>
        <translation>您的憑證已過期，需到NKL網點櫃檯更新</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Init DeviceLibs Failed</source>
        <translation>裝置庫初始化失敗</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Already Known</source>
        <translation>我知道了</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>使用者</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>簽發者</translation>
    </message>
    <message>
        <source>Start Time</source>
        <translation>生效時間</translation>
    </message>
    <message>
        <source>End Time</source>
        <translation>到期時間</translation>
    </message>
    <message>
        <source>No UKey inserted</source>
        <translation>未插入UKey</translation>
    </message>
    <message>
        <source>UKey has already inserted</source>
        <translation>UKey已插入</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
</context>
<context>
    <name>MessageDialog</name>
    <message>
        <source>Retry</source>
        <translation>重試</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>SettingDialog</name>
    <message>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Sign with inputting password everytimes</source>
        <translation>簽章時是否每次輸入密碼</translation>
    </message>
    <message>
        <source>Yes, input password everytimes</source>
        <translation>是，每次都輸入密碼</translation>
    </message>
    <message>
        <source>No, needn&apos;t input password everytimes</source>
        <translation>否，無需每次輸入密碼</translation>
    </message>
    <message>
        <source>Open official website when UKey plugging in</source>
        <translation>插入UKey時開啟官方網站</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
</TS>
