<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>PINDialog</name>
    <message>
        <source>Verify UKey so password</source>
        <translation>验证管理员密码</translation>
    </message>
    <message>
        <source>Change UKey password</source>
        <translation>修改UKey密码</translation>
    </message>
    <message>
        <source>Change UKey so password</source>
        <translation>修改管理员密码</translation>
    </message>
    <message>
        <source>Unblock UKey password</source>
        <translation>解锁UKey密码</translation>
    </message>
    <message>
        <source>Set UKey password</source>
        <translation>设置UKey密码</translation>
    </message>
    <message>
        <source>ReSet UKey password</source>
        <translation>UKey重置</translation>
    </message>
    <message>
        <source>Old Password:</source>
        <translation>原始密码：</translation>
    </message>
    <message>
        <source>New Password:</source>
        <translation>新的密码：</translation>
    </message>
    <message>
        <source>New password to set:</source>
        <translation>新的密码：</translation>
    </message>
    <message>
        <source>Confirm:</source>
        <translation>再次输入：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Strength:</source>
        <translation>密码强度：</translation>
    </message>
    <message>
        <source>input old password</source>
        <translation>请输入原密码</translation>
    </message>
    <message>
        <source>6 number or characters</source>
        <translation>6位数字或大小写字母组成</translation>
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
        <translation>强</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Old Password Length is not %1</source>
        <translation>原密码长度错误，请输入%1位用户密码</translation>
    </message>
    <message>
        <source>New Password Length is not %1</source>
        <translation>新密码长度错误，请输入%1位用户密码</translation>
    </message>
    <message>
        <source>Default Password Is Forbidden</source>
        <translation>不允许使用默认密码</translation>
    </message>
    <message>
        <source>Password doesn't match</source>
        <translation>两次输入的密码不相同，请再次输入%1位用户密码</translation>
    </message>
    <message>
        <source>The old and new passwords can not be same</source>
        <translation>新、旧密码相同，请重新输入新密码</translation>
    </message>
    <message>
        <source>New Password is too simple</source>
        <translation>输入的新密码不允许使用，请重新输入新密码。不可以使用的
密码举例:'123456','572613','abcdef','aaaaaa','135791'等。</translation>
    </message>
</context>
<context>
    <name>VerifyPINDialog</name>
    <message>
        <source>Verify UKey password</source>
        <translation>验证UKey密码</translation>
    </message>
    <message>
        <source>UKey password:</source>
        <translation>请输入密码：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Length is not %1</source>
        <translation>密码长度错误，请输入%1位用户密码</translation>
    </message>
</context>
<context>
    <name>NKLBSoftKeyboard</name>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清空</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>WaitingDialog</name>
    <message>
        <source>Generate Key Pair</source>
        <translation>生成密钥对</translation>
    </message>
    <message>
        <source>UKey is generating key pair, please waiting...</source>
        <translation>UKey正在生成密钥对，请稍等…</translation>
    </message>
    <message>
        <source>Transmit Signature Data</source>
        <translation>传输签名数据</translation>
    </message>
    <message>
        <source>UKey is Transmitting Signature Data, please waiting...</source>
        <translation>UKey正在传输签名数据，请稍等…</translation>
    </message>
    <message>
        <source>Verify user password</source>
        <translation>验证UKey密码</translation>
    </message>
    <message>
        <source>Change user password</source>
        <translation>修改UKey密码</translation>
    </message>
    <message>
        <source>Unlock password</source>
        <translation>解锁密码</translation>
    </message>
    <message>
        <source>Trade Confirm</source>
        <translation>交易确认</translation>
    </message>
    <message>
        <source>You will do trade signature! Please check the data on the UKey screen</source>
        <translation>将要进行交易签名！请确认UKey屏幕上显示的信息</translation>
    </message>
    <message>
        <source>You will restore UKey to default status</source>
        <translation>UKey重置</translation>
    </message>
    <message>
        <source>Verify admin password</source>
        <translation>验证管理员密码</translation>
    </message>
    <message>
        <source>Change admin pin</source>
        <translation>修改管理员密码</translation>
    </message>
    <message>
        <source>You will set the user password</source>
        <translation>将设置UKey密码</translation>
    </message>
    <message>
        <source>Please press OK button on UKey</source>
        <translation>请按下UKey上的OK按钮</translation>
    </message>
    <message>
        <source>Unknown Type</source>
        <translation>未知类型</translation>
    </message>
    <message>
        <source>unknown request %1</source>
        <translation>未知请求%1</translation>
    </message>
    <message>
        <source>%1 second(s)</source>
        <translation>%1秒</translation>
    </message>
    <message>
        <source>Please check the information displayed on UKey</source>
        <translation>交易中，请核对UKey上显示的信息</translation>
    </message>
    <message>
        <source>press</source>
        <translation>请按</translation>
    </message>
    <message>
        <source>OK to confirm</source>
        <translation>OK确认</translation>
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
        <translation>请选择需要覆盖的容器：</translation>
    </message>
    <message>
        <source>Please select the container to be overlapped:</source>
        <translation>请选择需要覆盖的容器：</translation>
    </message>
    <message>
        <source>Container name:</source>
        <translation>容器名：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确认</translation>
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
        <translation>默认密码不允许签名</translation>
    </message>
    <message>
        <source>Set Password</source>
        <translation>设置密码</translation>
    </message>
    <message>
        <source>Password is locked</source>
        <translation>密码已锁定</translation>
    </message>
    <message>
        <source>Set Password Tips</source>
        <translation>将设置UKey密码</translation>
    </message>
    <message>
        <source>After certificate initialization, your certificate will be cleared, and you can only go to the counter 
to handle certificate update related matters. Do you need to continue?</source>
        <translation>证书初始化后，您的证书将被清空，后续仅可前往柜面办理证书更新相关事宜，您需要继续吗？</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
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
        <translation>UKey密码错误</translation>
    </message>
    <message>
        <source>UKey password error, There are %1 times remaining</source>
        <translation>UKey密码错误，密码尝试次数还剩%1次</translation>
    </message>
    <message>
        <source>Default Password Is Forbidden</source>
        <translation>不允许使用默认密码</translation>
    </message>
    <message>
        <source>Verify UKey password</source>
        <translation>验证UKey密码</translation>
    </message>
    <message>
        <source>Verify UKey so password</source>
        <translation>验证管理员密码</translation>
    </message>
    <message>
        <source>Change UKey password</source>
        <translation>修改UKey密码</translation>
    </message>
    <message>
        <source>Change UKey so password</source>
        <translation>修改管理员密码</translation>
    </message>
    <message>
        <source>Unblock UKey password</source>
        <translation>解锁UKey密码</translation>
    </message>
    <message>
        <source>Set UKey password</source>
        <translation>设置UKey密码</translation>
    </message>
    <message>
        <source>ReSet UKey password</source>
        <translation>UKey重置</translation>
    </message>
    <message>
        <source> Failed</source>
        <translation>失败</translation>
    </message>
    <message>
        <source> Failed, UKey Password Is Locked</source>
        <translation>失败，密码已锁定</translation>
    </message>
    <message>
        <source>Timeout</source>
        <translation>超时</translation>
    </message>
</context>
</TS>
