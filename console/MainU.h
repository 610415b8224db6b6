// SPDX-License-Identifier: Apache-2.0
#pragma once
// The console's one window: every feature of the device library is a button,
// results go to the log (Memo1) and the four status fields (Edit1 to Edit4).
// The components and their places are in MainLayout.

#include "Vcl.h"

class TForm1 final : public TForm {
public:
    explicit TForm1(TComponent* Owner);

    // Where 开始录音 records and 开始放音 plays (111.wav in it) and where the
    // file dialogs open, in code page 936; empty: Record/ beside the program.
    AnsiString RecordFolder;
    // The folder and the file as the next press takes them.
    AnsiString RecordFolderNow() const;
    AnsiString RecordFilePath() const;

    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TEdit* Edit1 = nullptr;
    TEdit* Edit2 = nullptr;
    TEdit* Edit3 = nullptr;
    TEdit* Edit4 = nullptr;
    TMemo* Memo1 = nullptr;
    TEdit* Edit5 = nullptr;
    TEdit* Edit6 = nullptr;
    TButton* Button1 = nullptr;
    TButton* Button3 = nullptr;
    TButton* Button20 = nullptr;
    TButton* Button6 = nullptr;
    TButton* Button14 = nullptr;
    TButton* Button16 = nullptr;
    TButton* Button2 = nullptr;
    TButton* Button22 = nullptr;
    TButton* Button13 = nullptr;
    TButton* Button15 = nullptr;
    TButton* Button11 = nullptr;
    TButton* Button12 = nullptr;
    TButton* Button32 = nullptr;
    TButton* Button23 = nullptr;
    TButton* Button7 = nullptr;
    TButton* Button8 = nullptr;
    TButton* Button9 = nullptr;
    TButton* Button10 = nullptr;
    TTimer* Timer1 = nullptr;
    TTimer* Timer2 = nullptr;
    TTimer* Timer3 = nullptr;
    TTimer* Timer4 = nullptr;
    TTimer* Timer5 = nullptr;
    TOpenDialog* OpenDialog = nullptr;
    TSaveDialog* SaveDialog = nullptr;

    // Hardware open and close, clearing the log and stopping the polls.
    void Button1Click(TObject* Sender);
    void Button10Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    // Line supervision.
    void Button3Click(TObject* Sender);
    void Button20Click(TObject* Sender);
    void Button6Click(TObject* Sender);
    void Timer4Timer(TObject* Sender);
    void Timer5Timer(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    // Number reception.
    void Button14Click(TObject* Sender);
    void Button16Click(TObject* Sender);
    void Timer2Timer(TObject* Sender);
    void Timer3Timer(TObject* Sender);
    // Recording, playback and call monitoring.
    void Button11Click(TObject* Sender);
    void Button12Click(TObject* Sender);
    void Button7Click(TObject* Sender);
    void Button8Click(TObject* Sender);
    void Button9Click(TObject* Sender);
    void Button32Click(TObject* Sender);
    void Button23Click(TObject* Sender);
    // Recording conversion.
    void Button13Click(TObject* Sender);
    void Button15Click(TObject* Sender);
    void Button22Click(TObject* Sender);
};

extern TForm1* Form1;
