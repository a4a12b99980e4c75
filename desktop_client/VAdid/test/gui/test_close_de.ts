<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CUIEngine</name>
    <message>
        <source>Close</source>
        <translation>Schließen (Test)</translation>
    </message>
</context>
</TS>
