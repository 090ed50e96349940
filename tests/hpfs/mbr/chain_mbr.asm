; Test master boot record of a partitioned disk: loads the first sector of
; the active partition to 0000:7C00 and jumps to it, as a DOS-style master
; boot record does. Its table holds one partition.
;
; On a failure it shows one letter and stops: N no active partition, R the
; read failed, S the partition's first sector has no BIOS signature.
;
;   nasm -f bin -DPART_START=n -DPART_SECTORS=n chain_mbr.asm

        cpu     386
        bits    16
        org     0x0600

%ifndef PART_START
  %define PART_START 63
%endif
%ifndef PART_SECTORS
  %define PART_SECTORS 8129
%endif
%ifndef PART_TYPE
  %define PART_TYPE 0x06
%endif

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        mov     ds, ax
        mov     es, ax
        mov     si, 0x7C00
        mov     di, 0x0600
        mov     cx, 256
        cld
        rep movsw
        jmp     0:relocated

relocated:
        mov     [boot_drive], dl
        mov     si, table
        mov     cx, 4
.find:
        cmp     byte [si], 0x80
        je      .found
        add     si, 16
        loop    .find
        mov     al, 'N'
        jmp     fail
.found:
        mov     eax, [si + 8]
        mov     [packet.lba], eax
        push    si
        mov     si, packet
        mov     ah, 0x42
        mov     dl, [boot_drive]
        int     0x13
        pop     si
        mov     al, 'R'
        jc      fail
        mov     al, 'S'
        cmp     word [0x7DFE], 0xAA55
        jne     fail
        mov     dl, [boot_drive]
        jmp     0:0x7C00

fail:
        mov     ah, 0x0E
        xor     bx, bx
        int     0x10
.stop:
        hlt
        jmp     .stop

boot_drive:
        db      0
packet:
        db      0x10, 0
        dw      1                       ; sectors
        dw      0x7C00, 0               ; buffer
.lba:   dd      0, 0

        times   446 - ($ - $$) db 0
table:
        db      0x80, 1, 1, 0           ; active, start head 1 sector 1 cylinder 0
        db      PART_TYPE, 0xFE, 0xFF, 0xFF
        dd      PART_START, PART_SECTORS
        times   48 db 0
        dw      0xAA55
