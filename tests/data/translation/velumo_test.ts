<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>velumoMainWindow</name>
    <message>
        <source>Velumo v2.0</source>
        <translation>Velumo Testsprache</translation>
    </message>
</context>
</TS>
