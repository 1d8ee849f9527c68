<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>PINDialog</name>
    <message>
        <source>Verify UKey so password</source>
        <translation>驗證管理員密碼</translation>
    </message>
    <message>
        <source>Change UKey password</source>
        <translation>修改UKey密碼</translation>
    </message>
    <message>
        <source>Change UKey so password</source>
        <translation>修改管理員密碼</translation>
    </message>
    <message>
        <source>Unblock UKey password</source>
        <translation>解鎖UKey密碼</translation>
    </message>
    <message>
        <source>Set UKey password</source>
        <translation>設置UKey密碼</translation>
    </message>
    <message>
        <source>ReSet UKey password</source>
        <translation>UKey重置</translation>
    </message>
    <message>
        <source>Old Password:</source>
        <translation>原始密碼：</translation>
    </message>
    <message>
        <source>New Password:</source>
        <translation>新的密碼：</translation>
    </message>
    <message>
        <source>New password to set:</source>
        <translation>新的密碼：</translation>
    </message>
    <message>
        <source>Confirm:</source>
        <translation>再次輸入：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Strength:</source>
        <translation>密碼強度：</translation>
    </message>
    <message>
        <source>input old password</source>
        <translation>請輸入原密碼</translation>
    </message>
    <message>
        <source>6 number or characters</source>
        <translation>6位數字或大小寫字母組成</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>弱</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>中等</translation>
    </message>
    <message>
        <source>High</source>
        <translation>強</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Old Password Length is not %1</source>
        <translation>原密碼長度錯誤，請輸入%1位用戶密碼</translation>
    </message>
    <message>
        <source>New Password Length is not %1</source>
        <translation>新密碼長度錯誤，請輸入%1位用戶密碼</translation>
    </message>
    <message>
        <source>Default Password Is Forbidden</source>
        <translation>不允許使用默認密碼</translation>
    </message>
    <message>
        <source>Password doesn't match</source>
        <translation>兩次輸入的密碼不相同，請再次輸入%1位用戶密碼</translation>
    </message>
    <message>
        <source>The old and new passwords can not be same</source>
        <translation>新、舊密碼相同，請重新輸入新密碼</translation>
    </message>
    <message>
        <source>New Password is too simple</source>
        <translation>輸入的新密碼不允許使用，請重新輸入新密碼。不可以使用的
密碼舉例:'123456','572613','abcdef','aaaaaa','135791'等。</translation>
    </message>
</context>
<context>
    <name>VerifyPINDialog</name>
    <message>
        <source>Verify UKey password</source>
        <translation>驗證UKey密碼</translation>
    </message>
    <message>
        <source>UKey password:</source>
        <translation>请輸入密碼：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Length is not %1</source>
        <translation>密碼長度錯誤，請輸入%1位用戶密碼</translation>
    </message>
</context>
<context>
    <name>NKLBSoftKeyboard</name>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清空</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>刪除</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
</context>
<context>
    <name>WaitingDialog</name>
    <message>
        <source>Generate Key Pair</source>
        <translation>生成密鑰對</translation>
    </message>
    <message>
        <source>UKey is generating key pair, please waiting...</source>
        <translation>UKey正在生成密鑰對，請稍等…</translation>
    </message>
    <message>
        <source>Transmit Signature Data</source>
        <translation>傳輸簽名數據</translation>
    </message>
    <message>
        <source>UKey is Transmitting Signature Data, please waiting...</source>
        <translation>UKey正在傳輸簽名數據，請稍等…</translation>
    </message>
    <message>
        <source>Verify user password</source>
        <translation>驗證UKey密碼</translation>
    </message>
    <message>
        <source>Change user password</source>
        <translation>修改UKey密碼</translation>
    </message>
    <message>
        <source>Unlock password</source>
        <translation>解鎖密碼</translation>
    </message>
    <message>
        <source>Trade Confirm</source>
        <translation>交易確認</translation>
    </message>
    <message>
        <source>You will do trade signature! Please check the data on the UKey screen</source>
        <translation>將要進行交易簽名！請確認UKey屏幕上顯示的信息</translation>
    </message>
    <message>
        <source>You will restore UKey to default status</source>
        <translation>UKey重置</translation>
    </message>
    <message>
        <source>Verify admin password</source>
        <translation>驗證管理員密碼</translation>
    </message>
    <message>
        <source>Change admin pin</source>
        <translation>修改管理員密碼</translation>
    </message>
    <message>
        <source>You will set the user password</source>
        <translation>將設置UKey密碼</translation>
    </message>
    <message>
        <source>Please press OK button on UKey</source>
        <translation>請按下UKey上的OK按鈕</translation>
    </message>
    <message>
        <source>Unknown Type</source>
        <translation>未知類型</translation>
    </message>
    <message>
        <source>unknown request %1</source>
        <translation>未知請求%1</translation>
    </message>
    <message>
        <source>%1 second(s)</source>
        <translation>%1秒</translation>
    </message>
    <message>
        <source>Please check the information displayed on UKey</source>
        <translation>交易中，請核對UKey上顯示的信息</translation>
    </message>
    <message>
        <source>press</source>
        <translation>請按</translation>
    </message>
    <message>
        <source>OK to confirm</source>
        <translation>OK確認</translation>
    </message>
    <message>
        <source>or</source>
        <translation>或按</translation>
    </message>
    <message>
        <source>C to cancel</source>
        <translation>C取消</translation>
    </message>
</context>
<context>
    <name>CertListDialog</name>
    <message>
        <source>Form</source>
        <translation>請選擇需要覆蓋的容器：</translation>
    </message>
    <message>
        <source>Please select the container to be overlapped:</source>
        <translation>請選擇需要覆蓋的容器：</translation>
    </message>
    <message>
        <source>Container name:</source>
        <translation>容器名：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確認</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>MessageDialog</name>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Default Password is forbidden to sign</source>
        <translation>默認密碼不允許簽名</translation>
    </message>
    <message>
        <source>Set Password</source>
        <translation>設置密碼</translation>
    </message>
    <message>
        <source>Password is locked</source>
        <translation>密碼已鎖定</translation>
    </message>
    <message>
        <source>Set Password Tips</source>
        <translation>將設置UKey密碼</translation>
    </message>
    <message>
        <source>After certificate initialization, your certificate will be cleared, and you can only go to the counter 
to handle certificate update related matters. Do you need to continue?</source>
        <translation>證書初始化后，您的證書將被清空，後續僅可前往櫃面辦理證書更新相關事宜，您需要繼續嗎？</translation>
    </message>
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
    <name>FIFO_Service</name>
    <message>
        <source>UKey password error</source>
        <translation>UKey密碼錯誤</translation>
    </message>
    <message>
        <source>UKey password error, There are %1 times remaining</source>
        <translation>UKey密碼錯誤，密碼嘗試次數還剩%1次</translation>
    </message>
    <message>
        <source>Default Password Is Forbidden</source>
        <translation>不允許使用默認密碼</translation>
    </message>
    <message>
        <source>Verify UKey password</source>
        <translation>驗證UKey密碼</translation>
    </message>
    <message>
        <source>Verify UKey so password</source>
        <translation>驗證管理員密碼</translation>
    </message>
    <message>
        <source>Change UKey password</source>
        <translation>修改UKey密碼</translation>
    </message>
    <message>
        <source>Change UKey so password</source>
        <translation>修改管理員密碼</translation>
    </message>
    <message>
        <source>Unblock UKey password</source>
        <translation>解鎖UKey密碼</translation>
    </message>
    <message>
        <source>Set UKey password</source>
        <translation>設置UKey密碼</translation>
    </message>
    <message>
        <source>ReSet UKey password</source>
        <translation>UKey重置</translation>
    </message>
    <message>
        <source> Failed</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source> Failed, UKey Password Is Locked</source>
        <translation>失敗，密碼已鎖定</translation>
    </message>
    <message>
        <source>Timeout</source>
        <translation>超時</translation>
    </message>
</context>
</TS>
