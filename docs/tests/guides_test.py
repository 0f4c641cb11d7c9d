#!/usr/bin/env python3
"""Checks the user's guides as they go into the zip.

    guides_test.py SOURCE_DIR

The Chinese guide docs/使用说明.txt is kept as UTF-8 with LF line ends; the
zip carries it (and the English guide) as UTF-8 with a byte-order mark and
CR LF line ends, which Notepad opens correctly on every Windows, Chinese or
not. Every character must also exist in the Chinese code page (GBK), so that
the Chinese fonts of older Windows draw all of it. Texts that the guides
quote from the programs must be the programs' own.
"""
import re
import sys
import unicodedata
import unittest
from pathlib import Path

SOURCE = Path(sys.argv.pop(1) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
CHINESE = SOURCE / "docs" / "使用说明.txt"
ENGLISH = SOURCE / "docs" / "user-guide.txt"
BOM = b"\xef\xbb\xbf"

# What the programs show, as the guides quote it, and how the program's
# source holds it (with its placeholder where the guides show an example).
PROGRAM_TEXTS = [
    ("receiver/receiver_dialog.cpp", "启动 TCP 服务成功，端口：%d", "启动 TCP 服务成功，端口：554"),
    ("receiver/receiver_dialog.cpp", "启动 TCP 服务失败，端口：%d", "启动 TCP 服务失败，端口：554"),
    ("receiver/receiver_dialog.cpp", "停止服务成功", "停止服务成功"),
    ("receiver/receiver_dialog.cpp", "保存日志失败！", "保存日志失败！"),
    ("receiver/receiver_dialog.cpp", "日志已经保存到了 c:\\\\ludrow.log 文件。", "日志已经保存到了 c:\\ludrow.log 文件。"),
    ("receiver/receiver_dialog.cpp", 'FromAnsi("日志已经保存到了 ") + path + FromAnsi(" 文件。")',
     "日志已经保存到了 C:\\Users\\student\\Documents\\ludrow.log 文件。"),
    ("receiver/peer_socket.cpp", "接收到客户端的连接", "接收到客户端的连接"),
    ("receiver/peer_socket.cpp", "收到数据: [%s]", "收到数据: [This is a tcp test.]"),
    ("receiver/peer_socket.cpp", "客户端关闭", "客户端关闭"),
    ("receiver/log_line.cpp", "已从列表中移除较早的 %d 行", "已从列表中移除较早的 1000 行"),
    ("sender/sender_dialog.cpp", '"发送数据%s", sent ? "成功" : "失败"', "发送数据成功"),
    ("sender/sender_dialog.cpp", '"发送数据%s", sent ? "成功" : "失败"', "发送数据失败"),
    ("receiver/Ludrow.rc", "启动TCP服务", "启动TCP服务"),
    ("receiver/Ludrow.rc", "停止服务", "停止服务"),
    ("receiver/Ludrow.rc", "保存日志", "保存日志"),
    ("receiver/Ludrow.rc", "Varnesse教学专用-Socket服务器端", "Varnesse教学专用-Socket服务器端"),
    ("sender/Fennic.rc", "Varnesse教学专用-Socket客户端", "Varnesse教学专用-Socket客户端"),
    ("sender/Fennic.rc", '"发送"', "发送"),
    ("sender/sender_dialog.cpp", '"This is a tcp test."', "This is a tcp test."),
    ("receiver/Ludrow.rc", "Windows 套接字初始化失败。", "Windows 套接字初始化失败。"),
    ("sender/Fennic.rc", "Windows 通信端口初始化失败。", "Windows 通信端口初始化失败。"),
    # The name under which Windows Firewall asks about Ludrow.
    ("receiver/Ludrow.rc", '"FileDescription", "Ludrow 套接字服务器端"', "Ludrow 套接字服务器端"),
]

# The setting to change on a non-Chinese Windows, in each guide's language.
SETTING = {
    CHINESE: ["控制面板 > 区域 > 管理 > 非 Unicode 程序的语言", "中文(简体，中国)",
              "控制面板 > 区域和语言选项 > 语言 > 安装东亚语言文件",
              "控制面板 > 区域和语言选项 > 高级 > 非 Unicode 程序的语言", "中文(中国)"],
    ENGLISH: ["Control Panel > Region > Administrative > Language for non-Unicode programs",
              "Chinese (Simplified, China)",
              "Control Panel > Regional and Language Options > Languages > Install files for East Asian languages",
              "Control Panel > Regional and Language Options > Advanced > Language for non-Unicode programs: "
              "Chinese (PRC)"],
}

# What a lab's first run needs, the same in both guides: the administrator's
# firewall commands, unblocking the zip, SmartScreen's box as Chinese
# Windows shows it, and the installer package's commands.
LAB = [
    'netsh advfirewall firewall add rule name="Ludrow" dir=in action=allow ^ '
    'program="C:\\Varnesse\\x64\\Ludrow.exe" enable=yes',
    'netsh firewall add allowedprogram "C:\\Varnesse\\x86\\Ludrow.exe" Ludrow ENABLE',
    "Unblock-File .\\varnesse-socket-kit.zip",
    "解除锁定",
    "Windows 已保护你的电脑",
    "更多信息",
    "仍要运行",
    # The installer package: IT's three commands, its rule's own name and the property that turns it off.
    "msiexec /i varnesse-socket-kit-x64.msi /qb",
    "msiexec /i varnesse-socket-kit-x64.msi /qn",
    "msiexec /x varnesse-socket-kit-x64.msi /qn",
    "Ludrow (installed)",
    "FIREWALL=0",
]

# The columns a line takes in Notepad with a Chinese font: wide and
# ambiguous-width characters (CJK, full-width punctuation, curly quotes) take two.
def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WFA" else 1 for c in line)


def prose(guide):
    """The guide's text with each run of white space as one blank: phrases
    of the English guide may be wrapped anywhere."""
    return re.sub(r"\s+", " ", guide.read_text(encoding="utf-8"))


def zip_form(source_bytes):
    """The guide as the zip holds it: a byte-order mark, UTF-8, CR LF."""
    return BOM + source_bytes.replace(b"\n", b"\r\n")


class StoredForm(unittest.TestCase):
    def test_both_guides_are_utf8_without_bom_with_lf_line_ends(self):
        for guide in (CHINESE, ENGLISH):
            with self.subTest(guide.name):
                data = guide.read_bytes()
                data.decode("utf-8")  # raises on anything that is not UTF-8
                self.assertFalse(data.startswith(BOM))
                self.assertNotIn(b"\r", data)
                self.assertTrue(data.endswith(b"\n") and not data.endswith(b"\n\n"))

    def test_no_control_characters_and_no_line_wider_than_80_columns(self):
        for guide in (CHINESE, ENGLISH):
            text = guide.read_text(encoding="utf-8")
            for number, line in enumerate(text.split("\n"), 1):
                with self.subTest(guide=guide.name, line=number):
                    self.assertFalse([c for c in line if unicodedata.category(c) == "Cc"], line)
                    self.assertLessEqual(columns(line), 80, line)


class ZipForm(unittest.TestCase):
    def test_converts_to_bom_utf8_with_cr_lf_and_back_without_loss(self):
        for guide in (CHINESE, ENGLISH):
            with self.subTest(guide.name):
                source = guide.read_bytes()
                converted = zip_form(source)
                self.assertTrue(converted.startswith(BOM))
                self.assertEqual(converted.count(b"\r\n"), source.count(b"\n"))
                self.assertNotIn(b"\r\r", converted)
                self.assertEqual(converted.decode("utf-8-sig").replace("\r\n", "\n"),
                                 source.decode("utf-8"))

    def test_every_character_of_the_chinese_guide_is_in_gbk(self):
        text = CHINESE.read_text(encoding="utf-8")
        missing = sorted({c for c in text if not _in_gbk(c)})
        self.assertEqual(missing, [], "not in GBK: " + " ".join("U+%04X" % ord(c) for c in missing))
        self.assertEqual(text.encode("gbk").decode("gbk"), text)


def _in_gbk(character):
    try:
        return character.encode("gbk").decode("gbk") == character
    except UnicodeEncodeError:
        return False


class Content(unittest.TestCase):
    def test_both_guides_name_the_x86_folder_for_32_bit_windows(self):
        for guide, line in ((ENGLISH, r"x86\\ +for 32-bit Windows"), (CHINESE, r"x86\\ +32 位 Windows 用")):
            with self.subTest(guide.name):
                self.assertTrue(re.search(line, prose(guide)), "no line like " + line)

    def test_both_guides_name_the_setting_for_non_chinese_windows(self):
        for guide, phrases in SETTING.items():
            text = prose(guide)
            for phrase in phrases:
                with self.subTest(guide=guide.name, phrase=phrase):
                    self.assertIn(phrase, text)

    def test_both_guides_give_the_lab_its_firewall_commands_and_unblocking(self):
        for guide in (CHINESE, ENGLISH):
            text = prose(guide)
            for phrase in LAB:
                with self.subTest(guide=guide.name, phrase=phrase):
                    self.assertIn(phrase, text)

    def test_the_program_texts_quoted_are_the_programs_own(self):
        guides = {g: prose(g) for g in (CHINESE, ENGLISH)}
        for source, in_source, in_guide in PROGRAM_TEXTS:
            with self.subTest(text=in_guide):
                self.assertIn(in_source, (SOURCE / source).read_text(encoding="utf-8"), source)
                for guide, text in guides.items():
                    self.assertIn(in_guide, text, guide.name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
