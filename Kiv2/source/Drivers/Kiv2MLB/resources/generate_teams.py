#!/usr/bin/env python3
"""Writes the teams seed (teams.xml, resource 216) from the authoring table
teams.csv beside it.

teams.csv holds one row per seed record in resource order: the feed's team
id (TMID), league (LGID), division (only for the major-league clubs), the
feed's team code and the club's public names and MLB club number, with the
source of the values. A value left empty stays out of the record, so the
database keeps NULL for it. Rows whose SOURCE reads "not yet authored" still
want their names and club numbers.

Run from anywhere: python3 generate_teams.py
"""
import csv
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FIELDS = ['TMID', 'LGID', 'DIVID', 'CODE', 'LOC', 'SHORTNAME', 'LONGNAME', 'NICKNAME']


def escape(text):
    text = text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
    # 7-bit output: the Windows-1252 and the UTF-8 readings agree.
    return ''.join(c if ord(c) < 128 else '&#%d;' % ord(c) for c in text)


def main():
    lines = ['<?xml version="1.0" encoding="us-ascii"?>', '<Records>',
             '  <Table name="TEAMS" action="Resolve"/>']
    with open(os.path.join(HERE, 'teams.csv'), newline='', encoding='utf-8') as table:
        for row in csv.DictReader(table):
            parts = ['<%s>%s</%s>' % (f, escape(row[f]), f) for f in FIELDS if row[f]]
            parts.append('<DISABLED>false</DISABLED>')
            if row['MLBID']:
                parts.append('<MLBID>%s</MLBID>' % escape(row['MLBID']))
            lines.append('  <Record Table="TEAMS">' + ''.join(parts) + '</Record>')
    lines.append('</Records>')
    with open(os.path.join(HERE, 'teams.xml'), 'w', encoding='ascii', newline='\n') as out:
        out.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
